// Loads the test's npm packages from the folder run.sh installed them in
// (ORVIK_NODE_MODULES_DIR), else from clients/test itself.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const base = process.env.ORVIK_NODE_MODULES_DIR || dirname(fileURLToPath(import.meta.url));
const require_ = createRequire(join(base, "package.json"));

/** The path of a file of an installed package, e.g. "axe-core/axe.min.js". */
export function resolveInTestFolder(name) {
  return require_.resolve(name);
}

/** @param {string} name a package, or a file of one */
export async function importFromTestFolder(name) {
  const module = await import(pathToFileURL(require_.resolve(name)).href);
  return module;
}
