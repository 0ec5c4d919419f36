// The demo page: pair, upload, prepare, preview, print and follow the job.
// ?agent=http://127.0.0.1:8008 chooses another agent address.
import { OrvikPrint, FINAL_STATUSES, PARKED_STATUSES, PRINTER_STATUS } from "../js/orvik-print.js";

const STATUS_LABELS = {
  queued: "في الانتظار",
  preparing: "قيد التجهيز",
  spooling: "يُرسل إلى الطابعة",
  printed: "تمت الطباعة",
  submitted: "أُرسلت إلى الطابعة",
  attention: "تحتاج الطابعة إلى انتباه",
  failed: "فشلت",
  cancelled: "أُلغيت",
};
const MAX_PREVIEWS = 8;
const PREVIEW_WIDTH = 600;
const OFFLINE_RETRY_MS = 5000;

const $ = (id) => document.getElementById(id);
const agentUrl = new URLSearchParams(location.search).get("agent") || undefined;
const agent = new OrvikPrint({ agentUrl, onPairing: showPairing });

/**
 * A count with its noun in the agreeing form: 1 صفحة واحدة, 2 صفحتان,
 * 3–10 صفحات, 11 and more صفحة. `forms` = [one, two, few, many].
 */
export function counted(count, [one, two, few, many]) {
  if (count === 1) return one;
  if (count === 2) return two;
  const lastTwo = count % 100;
  if (lastTwo >= 3 && lastTwo <= 10) return `${count} ${few}`;
  return `${count} ${many}`;
}
const PAGES = ["صفحة واحدة", "صفحتان", "صفحات", "صفحة"];
const SIDES = ["وجه واحد", "وجهان", "أوجه", "وجهاً"];
const SHEETS = ["ورقة واحدة", "ورقتان", "أوراق", "ورقة"];
const COPIES = ["نسخة واحدة", "نسختان", "نسخ", "نسخة"];

const state = { document: null, preparation: null, job: null, watch: null, previews: [], printers: [] };

// A library's English text (a validation list, a decoder's message) is shown
// through a message of the page's own, with the original behind "details".
const ARABIC = /[\u0600-\u06ff]/;

function showMessage(error) {
  const box = $("message");
  if (!error) {
    box.hidden = true;
    box.replaceChildren();
    return;
  }
  const text = error.detail || error.message || String(error);
  if (ARABIC.test(text)) {
    box.textContent = text;
  } else {
    const details = document.createElement("details");
    const summary = document.createElement("summary");
    summary.textContent = "التفاصيل";
    const original = document.createElement("p");
    original.dir = "ltr";
    original.textContent = text;
    details.append(summary, original);
    box.replaceChildren("رفض برنامج الطباعة الطلب: تحقق من الملف والإعدادات ثم حاول مرة أخرى.", details);
  }
  box.dataset.status = error.status ?? "";
  box.dataset.kind = error.kind || "";
  box.hidden = false;
}

function showPairing({ state }) {
  if (state === "waiting") {
    setConnection("وافق على الربط في النافذة التي ظهرت على سطح المكتب…", "waiting");
    $("pair").disabled = true;
  } else {
    $("pair").disabled = false;
    if (state === "paired") setConnection("مربوط", "paired");
  }
}

async function guarded(action) {
  showMessage(null);
  try {
    await action();
  } catch (error) {
    if (error && error.name === "AbortError") return;
    showMessage(error);
  }
}

function setConnection(text, state_) {
  const pill = $("connection");
  pill.textContent = text;
  pill.dataset.state = state_;
}

let offlineTimer = 0;

async function refreshConnection() {
  clearTimeout(offlineTimer);
  $("offline-help").hidden = true;
  try {
    const status = await agent.status();
    const paired = status.paired && agent.token;
    setConnection(paired ? `مربوط — الإصدار ${status.version}` : "متصل، غير مربوط",
                  paired ? "paired" : "connected");
    $("pair").textContent = paired ? "إعادة الربط" : "ربط المتصفح";
    if (paired) await loadPrinters();
  } catch (error) {
    if (error && error.kind === "unreachable") {
      setConnection("برنامج الطباعة غير متاح", "offline");
      $("offline-help").hidden = false;
      // Try again by itself until the agent answers.
      offlineTimer = setTimeout(() => guarded(refreshConnection), OFFLINE_RETRY_MS);
    }
    throw error;
  }
}

function printerState(printer) {
  const states = [];
  if (printer.status & PRINTER_STATUS.PAUSED) states.push("متوقفة مؤقتاً");
  if (printer.status & PRINTER_STATUS.PAPER_OUT) states.push("نفد الورق");
  if (printer.status & PRINTER_STATUS.PAPER_JAM) states.push("انحشار الورق");
  if (printer.status & PRINTER_STATUS.OFFLINE) states.push("غير متصلة");
  if (printer.status & PRINTER_STATUS.ERROR) states.push("خطأ");
  if (printer.jobs > 0) states.push(`في قائمتها ${counted(printer.jobs, ["مهمة واحدة", "مهمتان", "مهام", "مهمة"])}`);
  return states.join("، ");
}

async function loadPrinters() {
  const { printers, default: fallback } = await agent.printers();
  const select = $("printer");
  select.replaceChildren();
  if (printers.length === 0) {
    select.append(new Option("لا توجد طابعات", ""));
  }
  for (const printer of printers) {
    const state_ = printerState(printer);
    const label = printer.name + (printer.name === fallback ? " (الافتراضية)" : "") +
      (state_ ? ` — ${state_}` : "");
    select.append(new Option(label, printer.name, false, printer.name === fallback));
  }
  state.printers = printers;
}

function formSettings() {
  const form = new FormData($("settings"));
  return {
    paper_size: form.get("paper_size"),
    orientation: form.get("orientation"),
    slides_per_page: Number(form.get("slides_per_page")),
    page_range: String(form.get("page_range") || "").trim(),
    numbering_mode: form.get("numbering_mode"),
    numbering_start: Number(form.get("numbering_start") || 1),
    copies: Number(form.get("copies") || 1),
    sides_mode: form.get("sides_mode"),
    print_type: form.get("print_type"),
    booklet: form.get("booklet") === "on",
  };
}

// Two pages side by side on a portrait sheet come out small: suggest landscape.
function showLayoutHint() {
  const { slides_per_page: slides, orientation } = formSettings();
  $("layout-hint").hidden = !(slides === 2 && orientation === "portrait");
}

function clearPreviews() {
  for (const url of state.previews) URL.revokeObjectURL(url);
  state.previews = [];
  $("previews").replaceChildren();
}

async function uploadFile(file) {
  state.document = null;
  state.preparation = null;
  $("prepare").disabled = true;
  $("print").disabled = true;
  clearPreviews();
  $("preparation").textContent = "جهّز الملف لعرض المعاينة.";
  delete $("document").dataset.documentId;
  $("document").textContent = "جارٍ رفع الملف…";
  try {
    const { document: uploaded, transfer } = await agent.upload(file);
    state.document = uploaded;
    const saved = transfer.encoding === "gzip" ? "، نُقل مضغوطاً ووصل سليماً" : "";
    const name = document.createElement("bdi");
    name.textContent = uploaded.filename;
    $("document").replaceChildren(name, ` — ${counted(uploaded.page_count || 0, PAGES)}${saved}`);
    $("document").dataset.encoding = transfer.encoding;
    $("document").dataset.documentId = uploaded.id;
    $("prepare").disabled = false;
  } catch (error) {
    $("document").textContent = "لم يُرفع الملف.";
    throw error;
  }
}

async function prepareDocument() {
  if (!state.document) return;
  $("prepare").disabled = true;
  $("print").disabled = true;
  clearPreviews();
  $("preparation").textContent = "جارٍ التجهيز…";
  try {
    const { preparation } = await agent.prepare(state.document.id, formSettings());
    state.preparation = preparation;
    $("preparation").textContent =
      `${counted(preparation.output_sides || 0, SIDES)} على ${counted(preparation.physical_sheets || 0, SHEETS)}، ` +
      counted(preparation.copies, COPIES);
    const pages = Math.min(MAX_PREVIEWS, Math.max(1, preparation.output_sides || 1));
    for (let page = 1; page <= pages; ++page) {
      const url = await agent.preview(preparation.id, page, PREVIEW_WIDTH);
      if (state.preparation !== preparation) return;
      state.previews.push(url);
      const figure = document.createElement("figure");
      const image = new Image();
      image.src = url;
      image.alt = `معاينة الوجه ${page}`;
      const caption = document.createElement("figcaption");
      caption.textContent = `الوجه ${page}`;
      figure.append(image, caption);
      $("previews").append(figure);
    }
    $("print").disabled = false;
  } finally {
    $("prepare").disabled = !state.document;
  }
}

function showJob({ job }) {
  // Only the current job's readings reach the panel.
  if (state.job && state.job.id !== job.id) return;
  state.job = job;
  $("job").hidden = false;
  const name = document.createElement("bdi");
  name.textContent = job.filename;
  const printer = document.createElement("bdi");
  printer.textContent = job.printer_name;
  $("job-title").replaceChildren(name, " على ", printer);
  const status = $("job-status");
  status.textContent = STATUS_LABELS[job.status] || job.status;
  status.dataset.status = job.status;
  const progress = $("job-progress");
  progress.max = Math.max(1, job.progress_total || 1);
  // Full only for a job that printed or reached the printer.
  progress.value = ["printed", "submitted"].includes(job.status) ? progress.max : job.progress_current || 0;
  const error = $("job-error");
  error.hidden = !job.error;
  error.textContent = job.error || "";
  const finished = FINAL_STATUSES.includes(job.status);
  $("retry").disabled = !["failed", "cancelled"].includes(job.status);
  $("refresh").disabled = !PARKED_STATUSES.includes(job.status);
  $("cancel").disabled = finished;
}

async function follow(job) {
  if (state.watch) state.watch.abort();
  const watch = new AbortController();
  state.watch = watch;
  state.job = job;
  showJob({ job });
  try {
    showJob(await agent.waitForJob(job.id, { onProgress: showJob, signal: watch.signal }));
  } finally {
    if (state.watch === watch) state.watch = null;
  }
}

async function printPreparation() {
  if (!state.preparation) return;
  const chosen = formSettings();
  // Copies, colour and sides may change without preparing again.
  const settings = {
    ...state.preparation.settings,
    copies: chosen.copies,
    print_type: chosen.print_type,
    sides_mode: chosen.sides_mode,
  };
  $("print").disabled = true;
  try {
    const { jobs } = await agent.print([
      { preparation_id: state.preparation.id, printer_name: $("printer").value, settings },
    ]);
    await follow(jobs[0]);
  } finally {
    $("print").disabled = !state.preparation;
  }
}

function jobAction(operation) {
  return () => guarded(async () => {
    if (!state.job) return;
    await follow((await operation(state.job.id)).job);
  });
}

$("pair").addEventListener("click", () => guarded(async () => {
  await agent.pair();
  await refreshConnection();
}));
$("settings").addEventListener("change", showLayoutHint);
$("file").addEventListener("change", (event) => {
  const [file] = event.target.files;
  event.target.value = "";
  if (file) guarded(() => uploadFile(file));
});
const drop = $("drop");
drop.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  const [file] = event.dataTransfer.files;
  if (file) guarded(() => uploadFile(file));
});
$("settings").addEventListener("submit", (event) => {
  event.preventDefault();
  guarded(prepareDocument);
});
$("print").addEventListener("click", () => guarded(printPreparation));
$("retry").addEventListener("click", jobAction((id) => agent.retry(id)));
$("refresh").addEventListener("click", jobAction((id) => agent.refresh(id)));
$("cancel").addEventListener("click", jobAction((id) => agent.cancel(id)));

guarded(refreshConnection);
