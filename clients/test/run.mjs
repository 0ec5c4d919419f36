// The demo page in a real browser: Debian's Chromium (driven by
// playwright-core, which runs on Debian's Node.js 18) opens the page from a
// static server of this test's own, and drives a freshly started agent
// (build/orvik-print-agent) that prints on a private CUPS scheduler: pair,
// upload a PDF with gzip, prepare 2-up, see the preview, print, follow the
// job to "printed", and see the Arabic refusal of a broken upload. At
// 1280 × 800 and 390 px wide the page is compared with the pictures in
// references/ (within a small tolerance) and checked with axe-core's WCAG 2
// A/AA rules. Then several files, combining, zoom, deleting and the job list;
// then the agent stops (the page says how to start it and reconnects by
// itself) and comes back with its data reset, so the page's token is stale
// and must be replaced without the user's help. Last, the same road from a
// page whose address Chromium treats as public: its Local Network Access
// rules block the calls to the loopback agent until the permission is
// granted (as a user would, here through the DevTools protocol). Every reply
// of the agent that a page reads is checked against docs/openapi.yaml.
//
// Without root (no private scheduler) the agent sees no printer, and the
// test checks the page shows the agent's refusal to print instead (with
// references of their own).
//
// Usage: node run.mjs [path/to/orvik-print-agent] (run.sh does it for CTest)
// Environment: ORVIK_BROWSER_ARTIFACTS (where the screenshots go; the
// temporary folder otherwise), CHROMIUM (the browser), ORVIK_NODE_MODULES_DIR
// (where the npm packages are installed; clients/test otherwise),
// ORVIK_BROWSER_TEST_CUPS=0 (no private scheduler even as root),
// ORVIK_UPDATE_REFERENCES=1 (write the reference pictures instead of
// comparing). Exit code 77: no chromium here (skipped).
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

import { AGENT_URL, SKIP, findOnPath, logger, startAgent } from "./agent.mjs";
import { loadDescription } from "./api-description.mjs";
import { importFromTestFolder, resolveInTestFolder } from "./modules.mjs";
import { decodePng, differenceRatio, encodePng } from "./png.mjs";
import { PrivateCups, QUEUE, cupsUnavailableReason } from "./private-cups.mjs";
import { samplePdf } from "./sample-pdf.mjs";
import { serveFolder } from "./static-server.mjs";

const log = logger("browser-test");
const REFERENCES = join(dirname(fileURLToPath(import.meta.url)), "references");
// Share of pixels that may differ from a reference (font hinting, anti-aliasing).
const SCREENSHOT_TOLERANCE = 0.005;
const DEJAVU = "/usr/share/fonts/truetype/dejavu";

// Compares the page with its committed reference picture; with
// ORVIK_UPDATE_REFERENCES=1 writes the reference instead. Parts that change
// from run to run (times, ids) are masked.
async function compareWithReference(page, name, artifacts) {
  const shot = await page.screenshot({
    animations: "disabled", caret: "hide", mask: [page.locator("[data-volatile]")],
  });
  writeFileSync(join(artifacts, `${name}.png`), shot);
  const reference = join(REFERENCES, `${name}.png`);
  if (process.env.ORVIK_UPDATE_REFERENCES === "1") {
    writeFileSync(reference, shot);
    return;
  }
  assert.ok(existsSync(reference), `no reference picture ${reference} (ORVIK_UPDATE_REFERENCES=1 makes it)`);
  const ratio = differenceRatio(decodePng(shot), decodePng(readFileSync(reference)));
  log(`${name}: ${(ratio * 100).toFixed(3)}% of the pixels differ from the reference`);
  assert.ok(ratio <= SCREENSHOT_TOLERANCE,
    `${name}: ${(ratio * 100).toFixed(2)}% of the pixels differ from ${reference} ` +
    `(at most ${SCREENSHOT_TOLERANCE * 100}%); see ${join(artifacts, `${name}.png`)}`);
}

// axe-core's WCAG 2 A and AA rules: every control labelled, enough contrast.
async function checkAccessibility(page, where) {
  await page.addScriptTag({ path: resolveInTestFolder("axe-core/axe.min.js") });
  const violations = await page.evaluate(async () => {
    const result = await globalThis.axe.run(document, { runOnly: ["wcag2a", "wcag2aa"] });
    return result.violations.map((violation) =>
      `${violation.id}: ${violation.help} — ${violation.nodes.map((node) => node.target.join(" ")).join(", ")}`);
  });
  assert.deepEqual(violations, [], `accessibility problems (${where}):\n${violations.join("\n")}`);
}
const here = dirname(fileURLToPath(import.meta.url));
const sourceRoot = resolve(here, "..", "..");

// One pass of the road through the page; `printing` says whether a printer
// exists.
async function driveDemo(page, { origin, printing, pdf, artifacts, label, compare = false }) {
  await page.goto(`${origin}/demo/index.html`);
  await page.locator("#connection[data-state]:not([data-state=unknown])").waitFor();

  await page.evaluate(() => {
    const pill = document.getElementById("connection");
    globalThis.pillStates = [];
    new MutationObserver(() => globalThis.pillStates.push(pill.dataset.state))
      .observe(pill, { attributes: true, attributeFilter: ["data-state"] });
  });
  await page.click("#pair");
  await page.locator('#connection[data-state="paired"]').waitFor({ timeout: 15000 });
  const states = await page.evaluate(() => globalThis.pillStates);
  assert.equal(states[0], "waiting", `the pill waits while the agent asks the user: ${states}`);
  const token = await page.evaluate(() => localStorage.getItem("orvik-print-token:http://127.0.0.1:8008"));
  assert.match(token || "", /^[A-Za-z0-9_-]{64}$/, "the token is kept in localStorage");

  await page.setInputFiles("#file", { name: "تقرير.pdf", mimeType: "application/pdf", buffer: pdf });
  await page.locator("#document[data-document-id]").waitFor({ timeout: 20000 });
  const documentText = await page.textContent("#document");
  assert.match(documentText, /3 صفحات/, `the page shows the document's pages: ${documentText}`);
  assert.equal(await page.getAttribute("#document", "data-encoding"), "gzip", "a PDF travels as gzip");

  await page.selectOption('select[name="slides_per_page"]', "2");
  await page.click("#prepare");
  const preview = page.locator("#previews img").first();
  await preview.waitFor({ timeout: 20000 });
  await page.waitForFunction(() => {
    const image = document.querySelector("#previews img");
    return image && image.complete && image.naturalWidth > 0;
  });
  await page.locator("#print:enabled").waitFor({ timeout: 20000 });
  const previews = await page.locator("#previews img").count();
  assert.equal(previews, 2, "three pages 2-up make two sheets to preview");
  const width = await preview.evaluate((image) => image.naturalWidth);
  assert.equal(width, 600, "the preview is rendered at the width the page asked for");

  if (printing) {
    await page.selectOption("#printer", QUEUE);
    await page.click("#print");
    await page.locator('#job-status[data-status="printed"]').waitFor({ timeout: 45000 });
    assert.equal(await page.textContent("#job-status"), "تمت الطباعة");
    assert.ok(await page.isDisabled("#cancel"), "a printed job cannot be cancelled");
  } else {
    await page.click("#print");
    await page.locator("#message:not([hidden])").waitFor();
    const refusal = await page.textContent("#message");
    assert.match(refusal, /^الطابعة غير متاحة: /, `printing without a printer is refused: ${refusal}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate(() => window.scrollTo(0, 0));
  if (compare) {
    await compareWithReference(page, `demo-1280x800-${printing ? "printed" : "no-printer"}`, artifacts);
    await checkAccessibility(page, "1280 × 800");
  } else {
    await page.screenshot({ path: join(artifacts, `${label}-1280x800.png`) });
  }

  await page.setInputFiles("#file", {
    name: "broken.pdf", mimeType: "application/pdf", buffer: Buffer.from("this is not a PDF file"),
  });
  await page.waitForFunction(() => {
    const box = document.getElementById("message");
    return !box.hidden && box.textContent === "ملف PDF غير صالح";
  }, null, { timeout: 15000 });
  assert.equal(await page.getAttribute("#message", "data-status"), "422");

  await page.setViewportSize({ width: 390, height: 844 });
  await page.evaluate(() => window.scrollTo(0, 0));
  if (compare) {
    await compareWithReference(page, `demo-390-${printing ? "printed" : "no-printer"}`, artifacts);
    await checkAccessibility(page, "390 px");
  }
  await page.screenshot({ path: join(artifacts, `${label}-narrow.png`), fullPage: true });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > innerWidth);
  assert.equal(overflow, false, "the narrow page does not scroll sideways");
  await page.setViewportSize({ width: 1280, height: 800 });
}

// What an office does on one page besides the road: several files at once,
// combining them, zooming a preview, deleting a document, the job history.
async function officeTasks(page, { pdf, printing }) {
  await page.setViewportSize({ width: 1280, height: 800 });
  const firstPreview = page.locator("#previews figure").first();
  await firstPreview.locator("button.zoom").click();
  assert.ok(await firstPreview.evaluate((figure) => figure.classList.contains("zoomed")), "a click zooms");
  assert.equal(await firstPreview.locator("button.zoom").getAttribute("aria-pressed"), "true");

  await page.setInputFiles("#file", [
    { name: "أ.pdf", mimeType: "application/pdf", buffer: pdf },
    { name: "ب.pdf", mimeType: "application/pdf", buffer: pdf },
  ]);
  await page.waitForFunction(() => document.querySelectorAll("#documents li").length === 3, null,
    { timeout: 20000 });
  assert.match(await page.textContent("#document"), /ب\.pdf/, "the last upload is the current document");
  const items = page.locator("#documents li");
  await items.nth(1).locator("input[type=checkbox]").check();
  await items.nth(2).locator("input[type=checkbox]").check();
  await page.click("#combine");
  await page.waitForFunction(() => document.querySelectorAll("#documents li").length === 4, null,
    { timeout: 20000 });
  assert.match(await page.textContent("#document"), /ملفات مجمعة\.pdf — 6 صفحات/);
  await page.locator("#previews img").first().waitFor({ timeout: 20000 });

  // Downloads: the current preparation, and the chosen prepared documents merged.
  const [prepared] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  assert.equal(prepared.suggestedFilename(), "ملفات مجمعة-prepared.pdf");
  await items.nth(3).locator("input[type=checkbox]").check();
  const [merged] = await Promise.all([page.waitForEvent("download"), page.click("#merge:enabled")]);
  assert.equal(merged.suggestedFilename(), "orvik-merged.pdf");
  const mergedPdf = readFileSync(await merged.path());
  assert.equal(mergedPdf.subarray(0, 5).toString("latin1"), "%PDF-");

  await items.nth(1).locator("button", { hasText: "حذف" }).click();
  await page.waitForFunction(() => document.querySelectorAll("#documents li").length === 3, null,
    { timeout: 20000 });

  // An image is compressed already: it travels as it is.
  const png = encodePng(120, 90, (x, y) => [x * 2, y * 2, 160]);
  await page.setInputFiles("#file", { name: "صورة.png", mimeType: "image/png", buffer: png });
  await page.waitForFunction(() => document.querySelectorAll("#documents li").length === 4, null,
    { timeout: 20000 });
  assert.match(await page.textContent("#document"), /صورة\.png — صفحة واحدة/);
  assert.equal(await page.getAttribute("#document", "data-encoding"), "identity");

  await page.click("#reload-jobs");
  if (printing) {
    await page.locator('#jobs-body tr[data-status="printed"]').first().waitFor({ timeout: 10000 });
    assert.match(await page.textContent("#jobs-body tr"), /تقرير\.pdf/);
  } else {
    assert.ok(await page.isVisible("#jobs-empty"));
  }
}

// A paused printer: the list says so, the job waits with its bar not full,
// and the user cancels it from the page.
async function heldQueue(page, { cups, pdf }) {
  cups.pause();
  try {
    await page.reload();
    await page.locator('#connection[data-state="paired"]').waitFor({ timeout: 15000 });
    const option = await page.textContent(`#printer option[value="${QUEUE}"]`);
    assert.match(option, /متوقفة مؤقتاً/, `the printer list shows the pause: ${option}`);
    await page.setInputFiles("#file", { name: "مؤجل.pdf", mimeType: "application/pdf", buffer: pdf });
    await page.locator("#document[data-document-id]").waitFor({ timeout: 20000 });
    await page.click("#prepare");
    await page.locator("#print:enabled").waitFor({ timeout: 20000 });
    await page.selectOption("#printer", QUEUE);
    await page.click("#print");
    await page.waitForFunction(() => {
      const status = document.getElementById("job-status").dataset.status;
      return status && !["", "queued", "preparing"].includes(status);
    }, null, { timeout: 30000 });
    const waiting = await page.getAttribute("#job-status", "data-status");
    assert.ok(!["printed", "failed"].includes(waiting), `a paused printer does not print: ${waiting}`);
    const [value, max] = await page.$eval("#job-progress", (bar) => [bar.value, bar.max]);
    assert.ok(value < max, `the bar is not full while the job waits (${waiting}: ${value}/${max})`);
    assert.match(await page.textContent("#job-title"), /مؤجل\.pdf على orvik-colour/);
    await page.locator("#cancel:enabled").click();
    await page.locator('#job-status[data-status="cancelled"]').waitFor({ timeout: 20000 });
    const [after, top] = await page.$eval("#job-progress", (bar) => [bar.value, bar.max]);
    assert.ok(after < top, "a cancelled job's bar is not full");
    log(`a job for a paused printer waited as "${waiting}" and was cancelled`);
  } finally {
    cups.resume();
  }
  // The job list offers the cancelled job again; once the printer runs it prints.
  const jobId = await page.evaluate(() => document.querySelector("#jobs-body tr[data-status=cancelled]")?.dataset.jobId);
  assert.ok(jobId, "the cancelled job is in the list");
  await page.locator(`#jobs-body tr[data-job-id="${jobId}"] button`, { hasText: "إعادة" }).click();
  await page.locator('#job-status[data-status="printed"]').waitFor({ timeout: 45000 });
  await page.locator(`#jobs-body tr[data-job-id="${jobId}"][data-status="printed"]`).waitFor({ timeout: 10000 });
}

// The page's own wording: counted nouns agree with their number, and an
// English text of a library reaches the user only behind "details".
async function wording(page) {
  const counts = await page.evaluate(async () => {
    const { counted } = await import("/demo/demo.js");
    const forms = ["صفحة واحدة", "صفحتان", "صفحات", "صفحة"];
    return [1, 2, 3, 10, 11, 100, 103].map((count) => counted(count, forms));
  });
  assert.deepEqual(counts, ["صفحة واحدة", "صفحتان", "3 صفحات", "10 صفحات", "11 صفحة", "100 صفحة", "103 صفحات"]);
  await page.evaluate(async () => {
    const { showMessage } = await import("/demo/demo.js");
    showMessage({ status: 422, detail: "Input should be greater than or equal to 200" });
  });
  const box = page.locator("#message");
  assert.match(await box.textContent(), /^رفض برنامج الطباعة الطلب/);
  assert.equal(await box.locator("details p").isVisible(), false, "the original is folded away");
  await box.locator("summary").click();
  assert.equal(await box.locator("details p").textContent(), "Input should be greater than or equal to 200");
  await page.evaluate(async () => (await import("/demo/demo.js")).showMessage(null));
}

// Runs `drive` on a fresh page; on failure saves a screenshot and adds the
// agent's and the scheduler's logs to the error.
async function withPage(browser, { cups, artifacts, description, current }, label, drive) {
  const agent = { stderr: () => current.agent.stderr() };
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ar" });
  const page = await context.newPage();
  const problems = [];
  const consoleLines = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => consoleLines.push(message.text()));
  // Every reply of the agent that the page reads must match docs/openapi.yaml.
  const replyChecks = [];
  page.on("response", (response) => {
    if (!response.url().startsWith(AGENT_URL)) return;
    const request = response.request();
    replyChecks.push(response.body().then((body) => {
      description.check({
        method: request.method(), url: response.url(), status: response.status(),
        contentType: response.headers()["content-type"] || "", body: body.toString("utf8"),
      });
      return null;
    }, () => null).catch((error) => error.message));
  });
  try {
    await drive(page, consoleLines);
    const mismatches = (await Promise.all(replyChecks)).filter(Boolean);
    assert.deepEqual(mismatches, [], "every reply the page read matches docs/openapi.yaml");
    log(`${label}: ${replyChecks.length} replies of the agent matched docs/openapi.yaml`);
  } catch (error) {
    await page.screenshot({ path: join(artifacts, `${label}-failure.png`) }).catch(() => {});
    error.message += `\npage console:\n${consoleLines.join("\n")}` +
      `\nagent log:\n${agent.stderr().slice(-4000)}` +
      (cups ? `\ncups log:\n${cups.logTail()}` : "");
    throw error;
  } finally {
    await context.close();
  }
  assert.deepEqual(problems, [], `the ${label} page raised no script errors`);
}

async function main() {
  const agentExe = resolve(process.argv[2] || join(sourceRoot, "build", "orvik-print-agent"));
  const chromiumPath = process.env.CHROMIUM || findOnPath(["chromium", "chromium-browser"]);
  if (!existsSync(agentExe)) {
    log(`skipped: no agent at ${agentExe}`);
    return SKIP;
  }
  if (!chromiumPath) {
    log("skipped: chromium is not installed");
    return SKIP;
  }
  if (!existsSync(join(DEJAVU, "DejaVuSans.ttf"))) {
    throw new Error(`no DejaVu fonts in ${DEJAVU}: install fonts-dejavu-core (scripts/install-deps.sh)`);
  }
  // run.sh installs it from the lock file; by hand: npm ci in clients/test.
  const module = await importFromTestFolder("playwright-core");
  const playwright = module.chromium ? module : module.default;

  const root = mkdtempSync(join(tmpdir(), "orvik-br-"));
  const artifacts = process.env.ORVIK_BROWSER_ARTIFACTS || join(root, "artifacts");
  mkdirSync(artifacts, { recursive: true });
  const cleanups = [];
  try {
    const noCups = process.env.ORVIK_BROWSER_TEST_CUPS === "0"
      ? "ORVIK_BROWSER_TEST_CUPS=0" : cupsUnavailableReason();
    let cups = null;
    if (noCups) {
      log(`printing refusal only: ${noCups}`);
    } else {
      cups = new PrivateCups(join(root, "cups"), join(sourceRoot, "tests", "fixtures", "cups"));
      mkdirSync(cups.root);
      cleanups.push(() => cups.stop());
      await cups.start();
    }

    // Two copies of the page: the second one's address is declared public.
    const site = await serveFolder(join(sourceRoot, "clients"));
    cleanups.push(() => site.close());
    const publicSite = await serveFolder(join(sourceRoot, "clients"));
    cleanups.push(() => publicSite.close());
    const origins = [site.origin, publicSite.origin];
    const current = { agent: await startAgent(agentExe, join(root, "data"), origins, cups) };
    cleanups.push(() => current.agent.stop());
    const description = await loadDescription(join(sourceRoot, "docs", "openapi.yaml"), importFromTestFolder);
    const context = { current, cups, artifacts, description, printing: !!cups, pdf: samplePdf(3) };

    // The screenshots are compared with references, so Chromium sees only
    // the DejaVu fonts (fonts-dejavu-core), whatever else the machine has.
    const fontConfig = join(root, "fonts.conf");
    writeFileSync(fontConfig, '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n' +
      `<fontconfig><dir>${DEJAVU}</dir><cachedir>${join(root, "font-cache")}</cachedir>` +
      '<include ignore_missing="yes">/etc/fonts/conf.d</include></fontconfig>\n');
    const isRoot = process.getuid && process.getuid() === 0;
    const launch = (args = []) => playwright.chromium.launch({
      executablePath: chromiumPath, headless: true, chromiumSandbox: !isRoot, args,
      env: { ...process.env, FONTCONFIG_FILE: fontConfig },
    });

    const browser = await launch();
    cleanups.push(() => browser.close());
    await withPage(browser, context, "demo", async (page) => {
      await driveDemo(page, { ...context, origin: site.origin, label: "demo", compare: true });
      log("the road works from a local page");
      await officeTasks(page, context);
      await wording(page);
      if (cups) await heldQueue(page, context);
      log("several files, combining, zoom, deleting and the job list work");

      // The agent stops: the page says how to start it and waits for it by
      // itself. It comes back with its data reset, so the page's token is
      // stale: the next call pairs again on its own and goes through.
      const staleToken = await page.evaluate(() => localStorage.getItem("orvik-print-token:http://127.0.0.1:8008"));
      await current.agent.stop();
      await page.reload();
      await page.locator('#connection[data-state="offline"]').waitFor({ timeout: 15000 });
      assert.ok(await page.isVisible("#offline-help"), "the page says how to start the agent");
      current.agent = await startAgent(agentExe, join(root, "data-reset"), origins, cups);
      await page.locator('#connection[data-state="connected"]').waitFor({ timeout: 15000 });
      assert.ok(await page.isHidden("#offline-help"));
      await page.setInputFiles("#file", { name: "تقرير.pdf", mimeType: "application/pdf", buffer: context.pdf });
      await page.locator("#document[data-document-id]").waitFor({ timeout: 20000 });
      await page.locator('#connection[data-state="paired"]').waitFor({ timeout: 15000 });
      const freshToken = await page.evaluate(() => localStorage.getItem("orvik-print-token:http://127.0.0.1:8008"));
      assert.match(freshToken || "", /^[A-Za-z0-9_-]{64}$/);
      assert.notEqual(freshToken, staleToken, "the stale token was replaced by pairing again");
    });
    log("the page recovers from a stopped agent and a stale token");

    // Local Network Access: a public page reaches the loopback agent only
    // once the user allows it.
    const lnaBrowser = await launch([`--ip-address-space-overrides=127.0.0.1:${publicSite.port}=public`]);
    cleanups.push(() => lnaBrowser.close());
    await withPage(lnaBrowser, context, "public", async (page, consoleLines) => {
      await page.goto(`${publicSite.origin}/demo/index.html`);
      await page.locator('#connection[data-state="offline"]').waitFor({ timeout: 15000 });
      assert.equal(await page.textContent("#message"), "تعذر الوصول إلى برنامج الطباعة على هذا الجهاز");
      assert.ok(consoleLines.some((line) => /loopback/.test(line)),
        `the browser blocked the call to the loopback address space:\n${consoleLines.join("\n")}`);
      await page.screenshot({ path: join(artifacts, "public-blocked.png") });

      const session = await page.context().newCDPSession(page);
      const { targetInfo } = await session.send("Target.getTargetInfo");
      const browserSession = await lnaBrowser.newBrowserCDPSession();
      await browserSession.send("Browser.grantPermissions", {
        origin: publicSite.origin,
        permissions: ["loopbackNetwork"],
        browserContextId: targetInfo.browserContextId,
      });
      await driveDemo(page, { ...context, origin: publicSite.origin, label: "public" });
    });
    log("the road works from a public page once loopback access is granted");

    if (cups) {
      assert.ok(cups.outputs().length >= 2, "the scheduler's backend received both jobs");
    }
    log(`passed; screenshots in ${artifacts}`);
    return 0;
  } finally {
    for (const cleanup of cleanups.reverse()) {
      await cleanup().catch((error) => log(`clean-up: ${error.message}`));
    }
    rmSync(join(root, "data"), { recursive: true, force: true });
    rmSync(join(root, "data-reset"), { recursive: true, force: true });
    rmSync(join(root, "cups"), { recursive: true, force: true });
    if (process.env.ORVIK_BROWSER_ARTIFACTS) rmSync(root, { recursive: true, force: true });
  }
}

main().then(
  (code) => process.exit(code),
  (error) => {
    process.stderr.write(`[browser-test] FAILED: ${error.stack || error}\n`);
    process.exit(1);
  },
);
