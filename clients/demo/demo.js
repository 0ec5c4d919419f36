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

const state = {
  document: null, preparation: null, job: null, watch: null, previews: [], printers: [],
  documents: [], // every document uploaded or combined on this page, newest last
  prepared: new Map(), // document id → its latest ready preparation
};

// A library's English text (a validation list, a decoder's message) is shown
// through a message of the page's own, with the original behind "details".
const ARABIC = /[\u0600-\u06ff]/;

export function showMessage(error) {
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
    if (paired) {
      await loadPrinters();
      await loadJobs();
    }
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

function bdi(text) {
  const element = document.createElement("bdi");
  element.textContent = text;
  return element;
}

function button(text, className, onClick) {
  const element = document.createElement("button");
  element.type = "button";
  element.className = className;
  element.textContent = text;
  element.addEventListener("click", () => guarded(onClick));
  return element;
}

function selectDocument(entry, transfer) {
  state.document = entry;
  state.preparation = null;
  clearPreviews();
  $("preparation").textContent = "جهّز الملف لعرض المعاينة.";
  $("print").disabled = true;
  $("download").disabled = true;
  const saved = transfer && transfer.encoding === "gzip" ? "، نُقل مضغوطاً ووصل سليماً" : "";
  $("document").replaceChildren(bdi(entry.filename), ` — ${counted(entry.page_count || 0, PAGES)}${saved}`);
  if (transfer) $("document").dataset.encoding = transfer.encoding;
  $("document").dataset.documentId = entry.id;
  $("prepare").disabled = false;
  renderDocuments();
}

function renderDocuments() {
  const list = $("documents");
  list.replaceChildren();
  for (const entry of state.documents) {
    const item = document.createElement("li");
    item.dataset.documentId = entry.id;
    if (state.document && state.document.id === entry.id) item.setAttribute("aria-current", "true");
    const pick = document.createElement("label");
    pick.className = "check";
    const box = document.createElement("input");
    box.type = "checkbox";
    box.checked = !!entry.chosen;
    box.addEventListener("change", () => {
      entry.chosen = box.checked;
      updateBatchButtons();
    });
    pick.append(box, bdi(entry.filename), ` (${counted(entry.page_count || 0, PAGES)})`);
    item.append(pick,
      button("عرض", "secondary small", () => selectDocument(entry)),
      button("حذف", "secondary small", () => deleteDocument(entry)));
    list.append(item);
  }
  $("documents-card").hidden = state.documents.length === 0;
  updateBatchButtons();
}

function updateBatchButtons() {
  const chosen = state.documents.filter((entry) => entry.chosen);
  $("combine").disabled = chosen.length < 2;
  $("merge").disabled = !chosen.some((entry) => state.prepared.has(entry.id));
}

async function deleteDocument(entry) {
  await agent.deleteDocument(entry.id);
  state.documents = state.documents.filter((other) => other !== entry);
  state.prepared.delete(entry.id);
  if (state.document && state.document.id === entry.id) {
    state.document = null;
    state.preparation = null;
    clearPreviews();
    $("prepare").disabled = true;
    $("print").disabled = true;
    $("document").textContent = "لم يُرفع ملف بعد.";
    delete $("document").dataset.documentId;
  }
  renderDocuments();
}

async function uploadFile(file) {
  $("prepare").disabled = true;
  delete $("document").dataset.documentId;
  const name = bdi(file.name);
  $("document").replaceChildren("جارٍ رفع ", name, "…");
  const bar = $("upload-progress");
  bar.hidden = false;
  bar.value = 0;
  try {
    const { document: uploaded, transfer } = await agent.upload(file, {
      onProgress: ({ loaded, total }) => {
        bar.value = total > 0 ? loaded / total : 1;
      },
    });
    const entry = { ...uploaded, chosen: false };
    state.documents.push(entry);
    selectDocument(entry, transfer);
  } catch (error) {
    $("document").replaceChildren("لم يُرفع الملف ", name, ".");
    $("prepare").disabled = !state.document;
    throw error;
  } finally {
    bar.hidden = true;
  }
}

async function uploadFiles(files) {
  for (const file of files) await uploadFile(file);
}

// The chosen documents as one document, prepared with the form's settings.
async function combineChosen() {
  const chosen = state.documents.filter((entry) => entry.chosen);
  const reply = await agent.combineDocuments(chosen.map((entry) => ({ document_id: entry.id })),
    formSettings());
  const entry = { ...reply.document, chosen: false };
  state.documents.push(entry);
  selectDocument(entry);
  await showPreparation(reply.preparation);
}

function saveBlob(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

async function mergeChosen() {
  const ids = state.documents.filter((entry) => entry.chosen && state.prepared.has(entry.id))
    .map((entry) => state.prepared.get(entry.id).id);
  saveBlob(await agent.merge(ids), "orvik-merged.pdf");
}

async function prepareDocument() {
  if (!state.document) return;
  $("prepare").disabled = true;
  $("print").disabled = true;
  clearPreviews();
  $("preparation").textContent = "جارٍ التجهيز…";
  try {
    const { preparation } = await agent.prepare(state.document.id, formSettings());
    await showPreparation(preparation);
  } finally {
    $("prepare").disabled = !state.document;
  }
}

async function showPreparation(preparation) {
  clearPreviews();
  state.preparation = preparation;
  state.prepared.set(preparation.document_id, preparation);
  updateBatchButtons();
  $("preparation").textContent =
    `${counted(preparation.output_sides || 0, SIDES)} على ${counted(preparation.physical_sheets || 0, SHEETS)}، ` +
    counted(preparation.copies, COPIES);
  const pages = Math.min(MAX_PREVIEWS, Math.max(1, preparation.output_sides || 1));
  for (let page = 1; page <= pages; ++page) {
    const url = await agent.preview(preparation.id, page, PREVIEW_WIDTH);
    if (state.preparation !== preparation) return;
    state.previews.push(url);
    const figure = document.createElement("figure");
    // The image is a button: a click shows it across the whole panel.
    const zoom = document.createElement("button");
    zoom.type = "button";
    zoom.className = "zoom";
    zoom.setAttribute("aria-pressed", "false");
    const image = new Image();
    image.src = url;
    image.alt = `معاينة الوجه ${page}`;
    zoom.append(image);
    zoom.addEventListener("click", () => {
      const zoomed = figure.classList.toggle("zoomed");
      zoom.setAttribute("aria-pressed", String(zoomed));
    });
    const caption = document.createElement("figcaption");
    caption.textContent = `الوجه ${page}`;
    figure.append(zoom, caption);
    $("previews").append(figure);
  }
  $("print").disabled = false;
  $("download").disabled = false;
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
  // Full only once printed: sending every page to the printer's queue is
  // nine tenths of the way, so a job in "attention", cancelled, or handed to
  // a printer whose queue holds it never shows a full bar.
  progress.max = 100;
  const sent = (job.progress_current || 0) / Math.max(1, job.progress_total || 1);
  progress.value = job.status === "printed" ? 100 : Math.round(90 * Math.min(1, sent));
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
  await loadJobs();
  try {
    showJob(await agent.waitForJob(job.id, { onProgress: showJob, signal: watch.signal }));
  } finally {
    if (state.watch === watch) state.watch = null;
  }
  await loadJobs();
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

const TIME = new Intl.DateTimeFormat("ar-u-nu-latn", { dateStyle: "short", timeStyle: "short" });

// The agent's job history, newest first, each with what can be done with it.
async function loadJobs() {
  const { jobs } = await agent.jobs(20);
  const body = $("jobs-body");
  body.replaceChildren();
  for (const job of jobs) {
    const row = document.createElement("tr");
    row.dataset.jobId = job.id;
    row.dataset.status = job.status;
    const cells = [bdi(job.filename), bdi(job.printer_name), STATUS_LABELS[job.status] || job.status];
    for (const content of cells) {
      const cell = document.createElement("td");
      cell.append(content);
      row.append(cell);
    }
    const time = document.createElement("td");
    time.dataset.volatile = "";
    time.textContent = TIME.format(new Date(job.created_at));
    const actions = document.createElement("td");
    const act = (operation) => async () => {
      state.job = null;
      await follow((await operation(job.id)).job);
    };
    if (["failed", "cancelled"].includes(job.status)) {
      actions.append(button("إعادة", "secondary small", act((id) => agent.retry(id))));
    }
    if (PARKED_STATUSES.includes(job.status)) {
      actions.append(button("متابعة", "secondary small", act((id) => agent.refresh(id))));
    }
    if (!FINAL_STATUSES.includes(job.status)) {
      actions.append(button("إلغاء", "secondary small", act((id) => agent.cancel(id))));
    }
    row.append(time, actions);
    body.append(row);
  }
  $("jobs-empty").hidden = jobs.length > 0;
}

$("pair").addEventListener("click", () => guarded(async () => {
  await agent.pair();
  await refreshConnection();
}));
$("settings").addEventListener("change", showLayoutHint);
$("file").addEventListener("change", (event) => {
  const files = [...event.target.files];
  event.target.value = "";
  if (files.length > 0) guarded(() => uploadFiles(files));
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
  const files = [...event.dataTransfer.files];
  if (files.length > 0) guarded(() => uploadFiles(files));
});
$("settings").addEventListener("submit", (event) => {
  event.preventDefault();
  guarded(prepareDocument);
});
$("print").addEventListener("click", () => guarded(printPreparation));
$("download").addEventListener("click", () => guarded(async () => {
  if (!state.preparation || !state.document) return;
  const name = state.document.filename.replace(/\.[^.]*$/, "") + "-prepared.pdf";
  saveBlob(await agent.download(state.preparation.id), name);
}));
$("combine").addEventListener("click", () => guarded(combineChosen));
$("merge").addEventListener("click", () => guarded(mergeChosen));
$("reload-jobs").addEventListener("click", () => guarded(loadJobs));
$("retry").addEventListener("click", jobAction((id) => agent.retry(id)));
$("refresh").addEventListener("click", jobAction((id) => agent.refresh(id)));
$("cancel").addEventListener("click", jobAction((id) => agent.cancel(id)));

guarded(refreshConnection);
