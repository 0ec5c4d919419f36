// Runs Redocly's linter on the API description and fails on any error or
// warning (the linter itself passes a description with warnings).
// Usage: node lint-description.mjs path/to/redocly docs/openapi.yaml
import { spawnSync } from "node:child_process";

const [redocly, description] = process.argv.slice(2);
const run = spawnSync(redocly, ["lint", "--format=json", description], { encoding: "utf8" });
if (run.error) throw run.error;
let report;
try {
  report = JSON.parse(run.stdout.slice(run.stdout.indexOf("{")));
} catch {
  process.stderr.write(`the linter gave no report:\n${run.stdout}\n${run.stderr}\n`);
  process.exit(1);
}
const { errors, warnings } = report.totals;
for (const problem of report.problems) {
  const where = problem.location.map((place) => place.pointer).join(", ");
  process.stdout.write(`${problem.severity} ${problem.ruleId}: ${problem.message} (${where})\n`);
}
process.stdout.write(`${description}: ${errors} errors, ${warnings} warnings\n`);
process.exit(errors === 0 && warnings === 0 ? 0 : 1);
