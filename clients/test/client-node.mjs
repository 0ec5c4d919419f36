// The client module used from Node.js against a freshly started agent: it
// announces its origin, keeps the token in memory, pairs again by itself
// after a stale token, tells refusals apart by `kind`, honours AbortSignal
// and the wait timeout, and sends gzip only where it pays. Every reply it
// receives, and every JSON body the agent accepted, is checked against
// docs/openapi.yaml.
//
// Usage: node client-node.mjs path/to/orvik-print-agent (run.sh does it)
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { OrvikPrint, OrvikPrintError, kindOf } from "../js/orvik-print.js";
import { logger, startAgent } from "./agent.mjs";
import { loadDescription } from "./api-description.mjs";
import { encodePng } from "./png.mjs";
import { samplePdf } from "./sample-pdf.mjs";
import { importFromTestFolder } from "./modules.mjs";

const log = logger("client-node");
const here = dirname(fileURLToPath(import.meta.url));
const sourceRoot = resolve(here, "..", "..");
const ORIGINS = ["https://office.example", "https://stale.example", "https://abort.example",
  "https://files.example"];

/**
 * A fetch that checks every reply against the description; mismatches are
 * collected in `mismatches` (a throw here would look like a network failure).
 */
function checkedFetch(description, calls, mismatches) {
  return async (url, init = {}) => {
    const response = await fetch(url, init);
    // A body the agent accepted must be one the description accepts.
    const type = new Headers(init.headers).get("content-type") || "";
    if (response.ok && typeof init.body === "string" && /^application\/json/.test(type)) {
      try {
        description.checkRequest({ method: init.method || "GET", url: String(url), body: init.body });
      } catch (error) {
        mismatches.push(error.message);
      }
    }
    const body = await response.clone().text();
    calls.push({ method: init.method || "GET", url: String(url), status: response.status });
    try {
      description.check({
        method: init.method || "GET", url: String(url), status: response.status,
        contentType: response.headers.get("content-type") || "", body,
      });
    } catch (error) {
      mismatches.push(error.message);
    }
    return response;
  };
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail("the call was expected to fail");
}

async function main() {
  const agentExe = resolve(process.argv[2] || join(sourceRoot, "build", "orvik-print-agent"));
  const description = await loadDescription(join(sourceRoot, "docs", "openapi.yaml"), importFromTestFolder);
  const root = mkdtempSync(join(tmpdir(), "orvik-cn-"));
  const agent = await startAgent(agentExe, join(root, "data"), ORIGINS);
  try {
    const calls = [];
    const mismatches = [];
    const fetchChecked = checkedFetch(description, calls, mismatches);
    const pairings = [];
    const client = new OrvikPrint({
      origin: ORIGINS[0], fetch: fetchChecked, onPairing: (event) => pairings.push(event.state),
    });

    // No localStorage here: the token lives in memory, and the first call pairs.
    assert.equal(globalThis.localStorage, undefined);
    assert.equal((await client.status()).paired, false);
    const uploaded = await client.upload(new Blob([samplePdf(3)]), { filename: "report.pdf" });
    assert.equal(uploaded.document.page_count, 3);
    // Node.js 18 has neither a global CompressionStream nor crypto.subtle.
    const canGzip = typeof CompressionStream === "function" && !!globalThis.crypto?.subtle;
    assert.equal(uploaded.transfer.encoding, canGzip ? "gzip" : "identity");
    assert.match(client.token || "", /^[A-Za-z0-9_-]{64}$/);
    assert.deepEqual(pairings, ["waiting", "paired"]);
    assert.equal((await client.status()).paired, true);

    // A PNG is compressed already: it travels as it is, with progress reported.
    const progress = [];
    const png = encodePng(64, 48, (x, y) => [x * 4, y * 5, 128]);
    const image = await client.upload(new Blob([png]), {
      filename: "photo.png", onProgress: (step) => progress.push(step),
    });
    assert.equal(image.transfer.encoding, "identity");
    assert.equal(image.transfer.transferred_bytes, png.length);
    assert.deepEqual(progress.at(-1), { loaded: png.length, total: png.length });

    // One shape: every call resolves with the agent's reply object.
    const { preparation } = await client.prepare(uploaded.document.id, { slides_per_page: 2 });
    assert.equal(preparation.physical_sheets, 2);
    assert.equal(preparation.settings.layout_mode, "n_up");
    assert.equal((await client.preparation(preparation.id)).preparation.id, preparation.id);
    assert.equal((await client.document(uploaded.document.id)).document.id, uploaded.document.id);
    const preview = await client.previewBlob(preparation.id, 1, 300);
    assert.equal(preview.type, "image/png");
    const { printers } = await client.printers();
    assert.ok(Array.isArray(printers));
    assert.ok(Array.isArray((await client.jobs(5)).jobs));
    const merged = await client.merge([preparation.id]);
    assert.equal(merged.type, "application/pdf");
    assert.deepEqual(pairings, ["waiting", "paired"], "the token is reused, not paired again");

    // Kinds a page can act on without comparing texts.
    const table = [
      [() => client.document("00000000-0000-4000-8000-000000000000"), 404, "not_found"],
      [() => client.prepare(uploaded.document.id, { paper_size: "B9" }), 422, "invalid_settings"],
      [() => client.prepare(uploaded.document.id, { page_range: "7-9" }), 409, "busy"],
      [() => client.upload(new Blob(["not a PDF"]), { filename: "broken.pdf" }), 422, "invalid_file"],
      [() => client.upload(new Blob(["x"]), { filename: "notes.txt" }), 415, "unsupported_type"],
      [() => client.job("00000000-0000-4000-8000-000000000000"), 404, "not_found"],
      [() => client.combine([preparation.id]), 422, "invalid_request"],
      [() => client.pair(), 429, "rate_limited"],
    ];
    for (const [call, status, kind] of table) {
      const error = await rejection(call());
      assert.deepEqual(mismatches, []);
      assert.ok(error instanceof OrvikPrintError, String(error));
      assert.equal(error.status, status, `${error.detail}`);
      assert.equal(error.kind, kind, `${status} ${error.detail}`);
      assert.ok(error.body && typeof error.body === "object", "the body is kept");
    }
    assert.equal(kindOf(401, "GET", "/api/jobs", false), "not_paired");
    assert.equal(kindOf(401, "GET", "/api/jobs", true), "token_rejected");
    assert.equal(kindOf(403, "POST", "/api/pair", false), "pairing_refused");

    // The multipart form of POST /api/jobs: one manifest item per file.
    const files = new OrvikPrint({ origin: ORIGINS[3], fetch: fetchChecked });
    const mismatch = await rejection(files.printFiles([new Blob([samplePdf(1)])], []));
    assert.equal(mismatch.status, 422);
    assert.equal(mismatch.detail, "يجب إرسال إعداد واحد لكل ملف");
    if (printers.length === 0) {
      const none = await rejection(files.printFiles([new Blob([samplePdf(1)])], [{ filename: "a.pdf" }]));
      assert.equal(none.detail, "لا توجد طابعات متاحة على هذا الجهاز");
    }

    // A stale token (say the agent's data was reset): the 401 makes the
    // client pair once and repeat the call.
    const stalePairings = [];
    const stale = new OrvikPrint({
      origin: ORIGINS[1], fetch: fetchChecked, onPairing: (event) => stalePairings.push(event.state),
      storage: { getItem: () => "A".repeat(64), setItem() {}, removeItem() {} },
    });
    assert.equal(stale.token, "A".repeat(64));
    assert.equal((await stale.printers()).success, true);
    assert.deepEqual(stalePairings, ["waiting", "paired"]);
    assert.notEqual(stale.token, "A".repeat(64));

    // AbortSignal on a call, and the timeout of waitForJob. The slow fetch
    // holds each reply back long enough for both to act first.
    const slow = new OrvikPrint({
      origin: ORIGINS[2],
      fetch: async (url, init) => {
        await new Promise((resolve_) => setTimeout(resolve_, 300));
        return fetchChecked(url, init);
      },
    });
    await slow.pair();
    const controller = new AbortController();
    const upload = slow.upload(new Blob([samplePdf(1)]), { filename: "a.pdf", signal: controller.signal });
    setTimeout(() => controller.abort(), 50);
    const aborted = await rejection(upload);
    assert.equal(aborted.name, "AbortError", String(aborted));
    const timedOut = await rejection(slow.waitForJob("00000000-0000-4000-8000-000000000000", { timeout: 100 }));
    assert.equal(timedOut.kind, "timeout");

    // A call that fails at the network level while the agent answers
    // /api/status and says this origin is paired (what a browser shows when
    // the agent refuses a preflight it should not): "refused", not
    // "unreachable", and the token is kept.
    const token = client.token;
    const refusing = new OrvikPrint({
      origin: ORIGINS[0],
      storage: { getItem: () => token, setItem() {}, removeItem() {} },
      fetch: (url, init) => (String(url).endsWith("/api/printers")
        ? Promise.reject(new TypeError("Failed to fetch")) : fetchChecked(url, init)),
    });
    const refused = await rejection(refusing.printers());
    assert.equal(refused.status, 0);
    assert.equal(refused.kind, "refused", refused.detail);
    assert.equal(refusing.token, token);

    // The agent gone: unreachable, not refused.
    await agent.stop();
    const offline = await rejection(client.printers());
    assert.equal(offline.status, 0);
    assert.equal(offline.kind, "unreachable");
    assert.ok(client.token, "a network failure alone keeps the token");

    assert.deepEqual(mismatches, [], "every reply matches docs/openapi.yaml");
    log(`${calls.length} replies matched docs/openapi.yaml (${description.checked.size} route and status pairs)`);
    log("passed");
    return 0;
  } catch (error) {
    error.message += `\nagent log:\n${agent.stderr().slice(-4000)}`;
    throw error;
  } finally {
    await agent.stop();
    rmSync(root, { recursive: true, force: true });
  }
}

main().then(
  (code) => process.exit(code),
  (error) => {
    process.stderr.write(`[client-node] FAILED: ${error.stack || error}\n`);
    process.exit(1);
  },
);
