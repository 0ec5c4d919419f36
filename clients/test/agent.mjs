// Starting the built agent for the client tests, on its fixed port.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { connect } from "node:net";
import { delimiter, join } from "node:path";

export const SKIP = 77;
export const AGENT_PORT = 8008;
export const AGENT_URL = `http://127.0.0.1:${AGENT_PORT}`;

export function findOnPath(names) {
  for (const folder of (process.env.PATH || "").split(delimiter)) {
    for (const name of names) {
      if (folder && existsSync(join(folder, name))) return join(folder, name);
    }
  }
  return null;
}

export function logger(prefix) {
  return (text) => process.stdout.write(`[${prefix}] ${text}\n`);
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

// The agent's port is fixed; another program may hold it for a while.
async function waitForFreePort(port, seconds) {
  const deadline = Date.now() + seconds * 1000;
  while (await portAnswers(port)) {
    if (Date.now() > deadline) throw new Error(`port ${port} is held by another program`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

/**
 * Starts the agent with its data in `dataDir`, `origins` allowlisted and
 * pairing approved without a dialog; resolves once it answers.
 * @param {string} agentExe
 * @param {string} dataDir
 * @param {string[]} origins
 * @param {{socket: string}|null} [cups] a private scheduler to print on
 */
export async function startAgent(agentExe, dataDir, origins, cups = null) {
  await waitForFreePort(AGENT_PORT, 60);
  const env = { ...process.env };
  for (const name of Object.keys(env)) {
    if (name.startsWith("ORVIK_PRINT_")) delete env[name];
  }
  Object.assign(env, {
    ORVIK_PRINT_DATA_DIR: dataDir,
    ORVIK_PRINT_AUTO_APPROVE: "1",
    ORVIK_PRINT_DISABLE_TRAY: "1",
    ORVIK_PRINT_ALLOWED_ORIGINS: origins.join(","),
  });
  if (cups) env.CUPS_SERVER = cups.socket;
  const child = spawn(agentExe, [], { env, stdio: ["ignore", "inherit", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr = (stderr + chunk).slice(-20000);
  });
  const deadline = Date.now() + 30000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`the agent ended at once:\n${stderr}`);
    try {
      const reply = await fetch(`${AGENT_URL}/api/status`, { headers: { Origin: origins[0] } });
      if (reply.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`the agent did not answer:\n${stderr}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return {
    stderr: () => stderr,
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
      await ended;
      clearTimeout(timer);
    },
  };
}
