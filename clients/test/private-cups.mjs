// A CUPS scheduler of the test's own, as the C++ tests start it
// (tests/support/private_cups.hpp): cupsd under tests/fixtures/cups/run-cupsd
// with its folders in a temporary directory, listening on a Unix socket
// there, with one colour queue printing through the tests' backend.
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync,
  writeFileSync } from "node:fs";
import { join } from "node:path";

const SYSTEM_SERVER_BIN = "/usr/lib/cups";
const BACKEND_NAME = "orvik-test";
export const QUEUE = "orvik-colour";

function findProgram(name) {
  const folders = [...(process.env.PATH || "").split(":"), "/usr/sbin", "/sbin", "/usr/bin", "/bin"];
  for (const folder of folders) {
    if (folder && existsSync(join(folder, name))) return join(folder, name);
  }
  return null;
}

/** Why the scheduler cannot run here, or null. */
export function cupsUnavailableReason() {
  for (const program of ["cupsd", "lpadmin", "lpstat", "sh"]) {
    if (!findProgram(program)) return `${program} is not installed`;
  }
  if (process.getuid && process.getuid() !== 0) return "the private scheduler needs root";
  return null;
}

export class PrivateCups {
  /** @param {string} root an empty folder with a short path; @param {string} fixtures tests/fixtures/cups */
  constructor(root, fixtures) {
    this.root = root;
    this.fixtures = fixtures;
    this.socket = join(root, "cups.sock");
    this.output = join(root, "output");
    this.child = null;
  }

  env() {
    return { ...process.env, CUPS_SERVER: this.socket };
  }

  async start() {
    const root = this.root;
    chmodSync(root, 0o755);
    for (const folder of ["conf", "spool", "cache", "state", "log", "output", "bin/backend",
      "bin/filter", "bin/daemon", "bin/notifier"]) {
      mkdirSync(join(root, folder), { recursive: true, mode: 0o755 });
      chmodSync(join(root, folder), 0o755);
    }
    // cupsd starts its filters and backends through daemon/cups-exec; a
    // machine without any filter package has no filter folder.
    for (const folder of ["daemon", "filter", "notifier"]) {
      const system = join(SYSTEM_SERVER_BIN, folder);
      if (!existsSync(system)) {
        continue;
      }
      for (const entry of readdirSync(system)) {
        symlinkSync(join(system, entry), join(root, "bin", folder, entry));
      }
    }
    const backend = join(root, "bin", "backend", BACKEND_NAME);
    copyFileSync(join(this.fixtures, "orvik-test-backend"), backend);
    chmodSync(backend, 0o700);
    writeFileSync(join(root, "cupsd.conf"), [
      `Listen ${this.socket}`, "Browsing Off", "DefaultShared No", "WebInterface No",
      "LogLevel info", "MaxLogSize 0", "DefaultAuthType None", "<Policy default>",
      "  JobPrivateAccess all", "  JobPrivateValues none", "  SubscriptionPrivateAccess all",
      "  SubscriptionPrivateValues none", "  <Limit All>", "    Order deny,allow", "  </Limit>",
      "</Policy>", ""].join("\n"), { mode: 0o644 });
    writeFileSync(join(root, "cups-files.conf"), [
      `ServerRoot ${join(root, "conf")}`, `RequestRoot ${join(root, "spool")}`,
      `CacheDir ${join(root, "cache")}`, `StateDir ${join(root, "state")}`,
      `ServerBin ${join(root, "bin")}`, `ErrorLog ${join(root, "log", "error_log")}`,
      `AccessLog ${join(root, "log", "access_log")}`, `PageLog ${join(root, "log", "page_log")}`,
      `Printcap ${join(root, "state", "printcap")}`, "FileDevice Yes",
      `SetEnv ORVIK_TEST_OUTPUT ${this.output}`, ""].join("\n"), { mode: 0o644 });

    this.child = spawn(findProgram("sh"), [join(this.fixtures, "run-cupsd"), findProgram("cupsd"), root],
      { stdio: "ignore" });
    const deadline = Date.now() + 20000;
    for (;;) {
      try {
        const answer = execFileSync(findProgram("lpstat"), ["-r"],
          { env: this.env(), stdio: "pipe", timeout: 5000, encoding: "utf8" });
        if (answer.includes("scheduler is running")) break;
      } catch {
        // not answering yet
      }
      if (this.child.exitCode !== null || Date.now() > deadline) {
        throw new Error(`cupsd did not come up:\n${this.logTail()}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    this.lpadmin(["-p", QUEUE, "-E", "-v", `${BACKEND_NAME}:/print`, "-P",
      join(this.fixtures, "orvik-colour.ppd")]);
    this.lpadmin(["-d", QUEUE]);
  }

  lpadmin(args) {
    execFileSync(findProgram("lpadmin"), args, { env: this.env(), stdio: "pipe", timeout: 30000 });
  }

  /** Stops the queue from printing (cupsdisable): jobs wait in it. */
  pause() {
    execFileSync(findProgram("cupsdisable"), [QUEUE], { env: this.env(), stdio: "pipe", timeout: 30000 });
  }

  resume() {
    execFileSync(findProgram("cupsenable"), [QUEUE], { env: this.env(), stdio: "pipe", timeout: 30000 });
  }

  /** Files the backend wrote, one per finished job. */
  outputs() {
    return existsSync(this.output) ? readdirSync(this.output) : [];
  }

  logTail() {
    try {
      return readFileSync(join(this.root, "log", "error_log"), "utf8").split("\n").slice(-40).join("\n");
    } catch {
      return "(no log)";
    }
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    const ended = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.kill("SIGTERM");
    await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 10000))]);
  }
}
