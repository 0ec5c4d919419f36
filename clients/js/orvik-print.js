// Client of the Orvik Print Agent's loopback API, for pages in current
// Chromium, Firefox and Safari. No dependencies, no build step:
//
//   import { OrvikPrint } from "./orvik-print.js";
//   const agent = new OrvikPrint();
//   await agent.pair();
//   const { document } = await agent.upload(file);
//   const { preparation } = await agent.prepare(document.id, { slides_per_page: 2 });
//   const { jobs } = await agent.print([{ preparation_id: preparation.id }]);
//   const job = await agent.waitForJob(jobs[0].id, { onProgress: console.log });
//
// Every refusal of the agent rejects with an OrvikPrintError carrying the
// HTTP status and the agent's Arabic `detail`.

/**
 * Print settings; every member is optional on the way in and always present
 * on the way out.
 * @typedef {object} PrintSettings
 * @property {"A3"|"A4"|"A5"|"A6"|"Letter"} paper_size
 * @property {"bw"|"color"} print_type
 * @property {"off"|"per_file"|"continuous"} numbering_mode
 * @property {"portrait"|"landscape"} orientation
 * @property {"one_side"|"two_sides_long"|"two_sides_short"} sides_mode
 * @property {"horizontal"|"vertical"} slide_order
 * @property {"rtl"|"ltr"} slide_direction
 * @property {"right"|"left"} booklet_direction
 * @property {"A3"|"A4"|"A5"|"A6"|"Letter"} booklet_paper_size
 * @property {string} page_range e.g. "1-3,5"; empty: all pages
 * @property {number} numbering_start 1 … 999999
 * @property {number} copies 1 … 999
 * @property {number} scale percent, 10 … 500
 * @property {1|2|4|6|9} slides_per_page
 * @property {number} slide_margin millimetres, 0 … 100
 * @property {boolean} slide_border
 * @property {boolean} booklet
 * @property {boolean} booklet_pad_pages
 * @property {"normal"|"n_up"|"booklet"} layout_mode worked out by the agent
 */

/**
 * @typedef {object} AgentStatus
 * @property {boolean} success
 * @property {string} service
 * @property {string} version
 * @property {number} protocol_version
 * @property {string[]} transfer_encodings
 * @property {boolean} paired
 */

/**
 * @typedef {object} PublicDocument
 * @property {string} id
 * @property {string} filename
 * @property {string} extension
 * @property {"analyzing"|"ready"|"failed"} status
 * @property {number|null} page_count
 * @property {number} size_bytes
 * @property {string|null} error
 * @property {string} created_at
 * @property {string} updated_at
 * @property {boolean} preview_available
 */

/**
 * @typedef {object} PublicPreparation
 * @property {string} id
 * @property {string} document_id
 * @property {"preparing"|"ready"|"failed"} status
 * @property {number|null} source_pages
 * @property {number|null} output_sides
 * @property {number|null} physical_sheets
 * @property {number} copies
 * @property {string|null} error
 * @property {string} created_at
 * @property {string} updated_at
 * @property {Object<string, *>} settings
 * @property {boolean} document_available
 * @property {number} billable_sides
 */

/**
 * @typedef {object} TransferReport
 * @property {"identity"|"gzip"} encoding
 * @property {number} original_bytes
 * @property {number} transferred_bytes
 * @property {boolean} verified
 */

/**
 * @typedef {object} Printer
 * @property {string} name
 * @property {boolean} is_default
 * @property {boolean} color
 * @property {boolean} duplex
 * @property {string[]} paper_sizes
 * @property {boolean} capabilities_known
 */

/**
 * @typedef {"queued"|"preparing"|"spooling"|"printed"|"submitted"|"attention"|"failed"|"cancelled"} JobStatus
 */

/**
 * @typedef {object} PublicJob
 * @property {string} id
 * @property {string} batch_id
 * @property {string} filename
 * @property {string} printer_name
 * @property {JobStatus} status
 * @property {string|null} error
 * @property {number} progress_current
 * @property {number} progress_total
 * @property {number|null} spool_job_id
 * @property {string|null} preparation_id
 * @property {number} attempts
 * @property {string} created_at
 * @property {string} updated_at
 * @property {Object<string, *>} settings
 * @property {boolean} source_available
 * @property {boolean} document_available
 */

/**
 * @typedef {object} JobItem
 * @property {string} preparation_id
 * @property {string} [printer_name] absent or empty: the default printer
 * @property {Object<string, *>} [settings] absent: the preparation's settings
 */

export const DEFAULT_AGENT_URL = "http://127.0.0.1:8008";

/** Statuses after which a job changes only when the page acts on it. */
export const FINAL_STATUSES = Object.freeze(["printed", "failed", "cancelled"]);
/** Statuses in which the agent has stopped following a job by itself. */
export const PARKED_STATUSES = Object.freeze(["submitted", "attention"]);

const TOKEN_KEY_PREFIX = "orvik-print-token:";

/** A refusal of the agent, or a failure to reach it (status 0). */
export class OrvikPrintError extends Error {
  /**
   * @param {number} status HTTP status; 0 when the agent could not be reached
   * @param {string} detail the agent's message (Arabic), or a description
   * @param {*} [body] the parsed reply body, when there was one
   */
  constructor(status, detail, body) {
    super(detail);
    this.name = "OrvikPrintError";
    /** @type {number} */
    this.status = status;
    /** @type {string} */
    this.detail = detail;
    this.body = body;
  }
}

/** The `detail` of a refusal as one text (validation refusals carry a list). */
function detailText(body, fallback) {
  const detail = body && typeof body === "object" ? body.detail : undefined;
  if (typeof detail === "string") return detail;
  if (Array.isArray(detail)) {
    return detail.map((entry) => (entry && entry.msg) || JSON.stringify(entry)).join("؛ ");
  }
  return fallback;
}

async function refusalOf(response) {
  let body;
  try {
    body = await response.json();
  } catch {
    body = undefined;
  }
  return new OrvikPrintError(response.status, detailText(body, `HTTP ${response.status}`), body);
}

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

function canCompress() {
  return typeof CompressionStream === "function" && !!(globalThis.crypto && crypto.subtle);
}

async function gzip(blob) {
  const stream = blob.stream().pipeThrough(new CompressionStream("gzip"));
  return new Response(stream).blob();
}

function sleep(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(signal.reason);
      return;
    }
    const timer = setTimeout(() => {
      if (signal) signal.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    if (signal) signal.addEventListener("abort", onAbort, { once: true });
  });
}

function enc(segment) {
  return encodeURIComponent(String(segment));
}

export class OrvikPrint {
  /**
   * @param {object} [options]
   * @param {string} [options.agentUrl] the agent's address, http://127.0.0.1:8008 by default
   * @param {Storage|null} [options.storage] where the token is kept; localStorage by default
   */
  constructor({ agentUrl = DEFAULT_AGENT_URL, storage } = {}) {
    this.agentUrl = agentUrl.replace(/\/+$/, "");
    this.storage = storage !== undefined ? storage : globalThis.localStorage || null;
    this.tokenKey = TOKEN_KEY_PREFIX + this.agentUrl;
    /** @type {Promise<string>|null} */
    this.pairing = null;
  }

  /** The stored bearer token of this page's origin, or null. */
  get token() {
    return this.storage ? this.storage.getItem(this.tokenKey) : null;
  }

  set token(value) {
    if (!this.storage) return;
    if (value) this.storage.setItem(this.tokenKey, value);
    else this.storage.removeItem(this.tokenKey);
  }

  async send(path, init = {}) {
    try {
      return await fetch(this.agentUrl + path, { mode: "cors", cache: "no-store", ...init });
    } catch (error) {
      throw new OrvikPrintError(0, "تعذر الوصول إلى برنامج الطباعة على هذا الجهاز", error);
    }
  }

  /**
   * A request with the bearer token; pairs first when there is none, and
   * pairs again once when the agent answers 401.
   * @returns {Promise<Response>}
   */
  async authorized(path, init = {}) {
    for (let attempt = 0; ; ++attempt) {
      const token = this.token || (await this.pair());
      const headers = new Headers(init.headers || {});
      headers.set("Authorization", `Bearer ${token}`);
      const response = await this.send(path, { ...init, headers });
      if (response.status === 401 && attempt === 0) {
        if (this.token === token) this.token = null;
        continue;
      }
      if (!response.ok) throw await refusalOf(response);
      return response;
    }
  }

  async json(path, init = {}) {
    return (await this.authorized(path, init)).json();
  }

  async postJson(path, body) {
    return this.json(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  }

  async blob(path, init = {}) {
    return (await this.authorized(path, init)).blob();
  }

  /** @returns {Promise<AgentStatus>} no token needed */
  async status() {
    const response = await this.send("/api/status");
    if (!response.ok) throw await refusalOf(response);
    return response.json();
  }

  /**
   * Pairs this page's origin (the agent may ask the user) and keeps the
   * token. Concurrent callers share one pairing.
   * @returns {Promise<string>} the token
   */
  async pair() {
    if (!this.pairing) {
      this.pairing = (async () => {
        const response = await this.send("/api/pair", { method: "POST" });
        if (!response.ok) throw await refusalOf(response);
        const reply = await response.json();
        this.token = reply.token;
        return reply.token;
      })().finally(() => {
        this.pairing = null;
      });
    }
    return this.pairing;
  }

  /** Forgets the stored token; the next call pairs again. */
  forget() {
    this.token = null;
  }

  /**
   * Uploads a document. With `compress` (the default) the file travels as
   * gzip with its size and SHA-256, which the agent verifies; where the
   * browser lacks CompressionStream or crypto.subtle it is sent as it is.
   * @param {File|Blob} file
   * @param {{compress?: boolean, filename?: string}} [options]
   * @returns {Promise<{success: true, document: PublicDocument, transfer: TransferReport}>}
   */
  async upload(file, { compress = true, filename } = {}) {
    const name = filename || file.name || "document";
    const form = new FormData();
    if (compress && canCompress()) {
      const digest = await crypto.subtle.digest("SHA-256", await file.arrayBuffer());
      form.append("transfer_encoding", "gzip");
      form.append("original_size", String(file.size));
      form.append("original_sha256", hex(digest));
      form.append("file", await gzip(file), name);
    } else {
      form.append("transfer_encoding", "identity");
      form.append("file", file, name);
    }
    // A FormData body can be sent again as it is after a re-pairing.
    return this.json("/api/documents", { method: "POST", body: form });
  }

  /** @returns {Promise<{success: true, document: PublicDocument}>} */
  async document(documentId) {
    return this.json(`/api/documents/${enc(documentId)}`);
  }

  /** @returns {Promise<{success: true}>} */
  async deleteDocument(documentId) {
    return this.json(`/api/documents/${enc(documentId)}`, { method: "DELETE" });
  }

  /**
   * @param {string} documentId
   * @param {Partial<PrintSettings>} [settings] missing members take their defaults
   * @returns {Promise<{success: true, preparation: PublicPreparation}>}
   */
  async prepare(documentId, settings = {}) {
    return this.postJson(`/api/documents/${enc(documentId)}/prepare`, { settings });
  }

  /** @returns {Promise<{success: true, preparation: PublicPreparation}>} */
  async preparation(preparationId) {
    return this.json(`/api/preparations/${enc(preparationId)}`);
  }

  /**
   * The address of a page preview; fetching it needs the bearer header, so
   * pages use preview() for an <img>.
   * @param {string} preparationId
   * @param {number} page 1-based
   * @param {number} [width] 200 … 2400 pixels
   */
  previewUrl(preparationId, page, width = 1200) {
    return `${this.agentUrl}/api/preparations/${enc(preparationId)}/pages/${enc(page)}?width=${enc(width)}`;
  }

  /**
   * A page preview as a Blob URL (PNG); release it with URL.revokeObjectURL.
   * @returns {Promise<string>}
   */
  async preview(preparationId, page, width = 1200) {
    const path = this.previewUrl(preparationId, page, width).slice(this.agentUrl.length);
    return URL.createObjectURL(await this.blob(path));
  }

  /** The prepared PDF. @returns {Promise<Blob>} */
  async download(preparationId) {
    return this.blob(`/api/preparations/${enc(preparationId)}/document`);
  }

  /**
   * Joins ready preparations into one new document prepared for two-sided
   * printing.
   * @param {string[]} preparationIds 2 … 500, all different
   * @param {Partial<PrintSettings>} [settings]
   * @returns {Promise<{success: true, document: PublicDocument, preparation: PublicPreparation, settings: PrintSettings}>}
   */
  async combine(preparationIds, settings) {
    const body = { preparation_ids: preparationIds };
    if (settings) body.settings = settings;
    return this.postJson("/api/preparations/combine", body);
  }

  /**
   * Joins ready documents, each with its own page selection and numbering,
   * and prepares them with common settings.
   * @param {{document_id: string, settings?: Partial<PrintSettings>}[]} documents
   * @param {Partial<PrintSettings>} [settings]
   */
  async combineDocuments(documents, settings) {
    const body = { documents };
    if (settings) body.settings = settings;
    return this.postJson("/api/documents/combine", body);
  }

  /**
   * The prepared PDFs one after the other, as one PDF.
   * @param {string[]} preparationIds
   * @returns {Promise<Blob>}
   */
  async merge(preparationIds) {
    return this.blob("/api/preparations/merge", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ preparation_ids: preparationIds }),
    });
  }

  /** @returns {Promise<{success: true, printers: Printer[], default: string}>} */
  async printers() {
    return this.json("/api/printers");
  }

  /**
   * Submits ready preparations for printing.
   * @param {JobItem[]} items
   * @returns {Promise<{success: true, batch_id: string, jobs: PublicJob[]}>}
   */
  async print(items) {
    return this.postJson("/api/jobs", items);
  }

  /** @returns {Promise<{success: true, jobs: PublicJob[]}>} newest first */
  async jobs(limit = 100) {
    return this.json(`/api/jobs?limit=${enc(limit)}`);
  }

  /** @returns {Promise<PublicJob>} */
  async job(jobId) {
    return (await this.json(`/api/jobs/${enc(jobId)}`)).job;
  }

  /** @returns {Promise<PublicJob>} */
  async retry(jobId) {
    return (await this.json(`/api/jobs/${enc(jobId)}/retry`, { method: "POST" })).job;
  }

  /** Asks the agent to follow a parked job again. @returns {Promise<PublicJob>} */
  async refresh(jobId) {
    return (await this.json(`/api/jobs/${enc(jobId)}/refresh`, { method: "POST" })).job;
  }

  /** @returns {Promise<PublicJob>} */
  async cancel(jobId) {
    return (await this.json(`/api/jobs/${enc(jobId)}/cancel`, { method: "POST" })).job;
  }

  /** The PDF a job printed. @returns {Promise<Blob>} */
  async jobDocument(jobId) {
    return this.blob(`/api/jobs/${enc(jobId)}/document`);
  }

  /**
   * Polls a job, with back-off, until it is final or parked.
   * @param {string} jobId
   * @param {object} [options]
   * @param {(job: PublicJob) => void} [options.onProgress] called with every reading
   * @param {AbortSignal} [options.signal] stops waiting; rejects with the signal's reason
   * @param {number} [options.initialDelay] first pause in ms (250)
   * @param {number} [options.maxDelay] longest pause in ms (2000)
   * @returns {Promise<PublicJob>}
   */
  async waitForJob(jobId, { onProgress, signal, initialDelay = 250, maxDelay = 2000 } = {}) {
    let delay = initialDelay;
    let last = "";
    for (;;) {
      if (signal && signal.aborted) throw signal.reason;
      const current = await this.job(jobId);
      if (onProgress) onProgress(current);
      if (FINAL_STATUSES.includes(current.status) || PARKED_STATUSES.includes(current.status)) {
        return current;
      }
      const reading = `${current.status}:${current.progress_current}`;
      // Back off only while nothing moves.
      delay = reading === last ? Math.min(maxDelay, Math.round(delay * 1.6)) : initialDelay;
      last = reading;
      await sleep(delay, signal);
    }
  }
}

export default OrvikPrint;
