// The client as a developer gets it: `npm pack` of clients/js, installed with
// npm into a project of its own, imported from Node.js and type-checked from
// TypeScript with the package's own .d.ts.
// Usage: node package-check.mjs clients/js work-folder project-version
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { resolveInTestFolder } from "./modules.mjs";

const [packageDir, work, version] = process.argv.slice(2);
const manifest = JSON.parse(readFileSync(join(packageDir, "package.json"), "utf8"));
if (version) assert.equal(manifest.version, version, "the package's version is the project's");
assert.equal(manifest.type, "module");
for (const member of ["name", "exports", "types", "files", "license"]) {
  assert.ok(manifest[member], `package.json names its ${member}`);
}

rmSync(work, { recursive: true, force: true });
mkdirSync(join(work, "consumer"), { recursive: true });
const npm = (args, cwd) => execFileSync("npm", args, { cwd, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });
const [packed] = JSON.parse(npm(["pack", "--json", "--pack-destination", work, packageDir], work));
const names = packed.files.map((file) => file.path).sort();
assert.deepEqual(names, ["README.md", "orvik-print.d.ts", "orvik-print.js", "package.json"]);

const consumer = join(work, "consumer");
writeFileSync(join(consumer, "package.json"), JSON.stringify({ name: "consumer", private: true, type: "module" }));
npm(["install", "--no-audit", "--no-fund", "--loglevel=error", join(work, packed.filename)], consumer);

writeFileSync(join(consumer, "use.mjs"), `
import { OrvikPrint, OrvikPrintError } from "${manifest.name}";
const agent = new OrvikPrint({ origin: "https://office.example", storage: null });
if (agent.token !== null || agent.agentUrl !== "http://127.0.0.1:8008") process.exit(1);
if (!(new OrvikPrintError(404, "x").kind === "not_found")) process.exit(2);
if ("send" in agent || "authorized" in agent || "json" in agent) process.exit(3);
console.log("imported");
`);
assert.equal(execFileSync("node", ["use.mjs"], { cwd: consumer, encoding: "utf8" }).trim(), "imported");

// A TypeScript page of a developer: the types must carry what it uses, and
// the mistakes below must be refused.
writeFileSync(join(consumer, "page.ts"), `
import { OrvikPrint, OrvikPrintError, type PublicJob, type PrintSettings } from "${manifest.name}";
export async function run(file: File): Promise<PublicJob> {
  const agent = new OrvikPrint({ onPairing: (event) => console.log(event.state) });
  const { document } = await agent.upload(file, { onProgress: ({ loaded, total }) => loaded / total });
  const { preparation } = await agent.prepare(document.id, { slides_per_page: 2 });
  const settings: PrintSettings = preparation.settings;
  const { jobs } = await agent.print([{ preparation_id: preparation.id, settings }]);
  try {
    return (await agent.waitForJob(jobs[0].id, { timeout: 60000 })).job;
  } catch (error) {
    if (error instanceof OrvikPrintError && error.kind === "timeout") throw error;
    throw error;
  }
}
`);
writeFileSync(join(consumer, "mistakes.ts"), `
import { OrvikPrint } from "${manifest.name}";
const agent = new OrvikPrint();
agent.prepare(42, {});
agent.prepare("id", { slides_per_page: 3 });
(agent as any as { send: unknown }).send;
agent.send("/api/status");
`);
const tsc = resolveInTestFolder("typescript/bin/tsc");
const typeCheck = (file) => {
  const config = `tsconfig.${file}.json`;
  writeFileSync(join(consumer, config), JSON.stringify({
    compilerOptions: {
      strict: true, noEmit: true, module: "nodenext", moduleResolution: "nodenext",
      target: "es2022", lib: ["es2022", "dom"], types: [],
    },
    files: [file],
  }));
  try {
    execFileSync("node", [tsc, "-p", config], { cwd: consumer, encoding: "utf8" });
    return "";
  } catch (error) {
    return String(error.stdout);
  }
};
assert.equal(typeCheck("page.ts"), "", "a page using the client type-checks");
const refused = typeCheck("mistakes.ts");
for (const line of ["mistakes.ts(4,15)", "mistakes.ts(5,23)", "mistakes.ts(7,7)"]) {
  assert.ok(refused.includes(line), `tsc refuses ${line}:\n${refused}`);
}
process.stdout.write(`[package] ${packed.filename} installs, imports and type-checks\n`);
