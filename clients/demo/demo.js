// The demo page: pair, upload, prepare, preview, print and follow the job.
// ?agent=http://127.0.0.1:8008 chooses another agent address.
import { OrvikPrint, FINAL_STATUSES, PARKED_STATUSES } from "../js/orvik-print.js";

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

const agentUrl = new URLSearchParams(location.search).get("agent") || undefined;
const agent = new OrvikPrint({ agentUrl });
const $ = (id) => document.getElementById(id);

const state = { document: null, preparation: null, job: null, watch: null, previews: [] };

function showMessage(error) {
  const box = $("message");
  if (!error) {
    box.hidden = true;
    box.textContent = "";
    return;
  }
  box.textContent = error.detail || error.message || String(error);
  box.dataset.status = error.status ?? "";
  box.hidden = false;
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

async function refreshConnection() {
  try {
    const status = await agent.status();
    const paired = status.paired && agent.token;
    setConnection(paired ? `مربوط — الإصدار ${status.version}` : "متصل، غير مربوط",
                  paired ? "paired" : "connected");
    $("pair").textContent = paired ? "إعادة الربط" : "ربط المتصفح";
    if (paired) await loadPrinters();
  } catch (error) {
    setConnection("برنامج الطباعة غير متاح", "offline");
    throw error;
  }
}

async function loadPrinters() {
  const { printers, default: fallback } = await agent.printers();
  const select = $("printer");
  select.replaceChildren();
  if (printers.length === 0) {
    select.append(new Option("لا توجد طابعات", ""));
  }
  for (const printer of printers) {
    const label = printer.name + (printer.name === fallback ? " (الافتراضية)" : "");
    select.append(new Option(label, printer.name, false, printer.name === fallback));
  }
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
    const saved = transfer.encoding === "gzip" ? " (مضغوط ومُتحقق منه)" : "";
    const name = document.createElement("bdi");
    name.textContent = uploaded.filename;
    $("document").replaceChildren(name, ` — ${uploaded.page_count} صفحة${saved}`);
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
      `${preparation.output_sides} وجه على ${preparation.physical_sheets} ورقة، ` +
      `${preparation.copies} نسخة`;
    const pages = Math.min(MAX_PREVIEWS, Math.max(1, preparation.output_sides || 1));
    for (let page = 1; page <= pages; ++page) {
      const url = await agent.preview(preparation.id, page, PREVIEW_WIDTH);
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

function showJob(job) {
  state.job = job;
  $("job").hidden = false;
  const status = $("job-status");
  status.textContent = STATUS_LABELS[job.status] || job.status;
  status.dataset.status = job.status;
  const progress = $("job-progress");
  progress.max = Math.max(1, job.progress_total || 1);
  progress.value = job.status === "printed" ? progress.max : job.progress_current || 0;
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
  showJob(job);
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
    await follow(await operation(state.job.id));
  });
}

$("pair").addEventListener("click", () => guarded(async () => {
  await agent.pair();
  await refreshConnection();
}));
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
