// Client of the Orvik Print Agent's loopback API, for pages in current
// Chromium, Firefox and Safari, and for Node.js 18 or newer. No dependencies,
// no build step:
//
//   import { OrvikPrint } from "@orvik/print-agent-client";
//   const agent = new OrvikPrint();
//   const { document } = await agent.upload(file);
//   const { preparation } = await agent.prepare(document.id, { slides_per_page: 2 });
//   const { jobs } = await agent.print([{ preparation_id: preparation.id }]);
//   const { job } = await agent.waitForJob(jobs[0].id, { onProgress: console.log });
//
// Every method resolves with the agent's reply object as it stands (or a Blob
// for files). Every refusal rejects with an OrvikPrintError carrying the HTTP
// status, the agent's Arabic `detail` and a stable `kind`.

/**
 * Print settings as the agent returns them: always all members.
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
 * Settings on the way in: any members; the missing ones take their defaults.
 * @typedef {Partial<PrintSettings>} PrintSettingsInput
 */

/**
 * @typedef {object} AgentStatus
 * @property {true} success
 * @property {string} service
 * @property {string} version
 * @property {number} protocol_version
 * @property {string[]} transfer_encodings
 * @property {boolean} paired
 */

/**
 * @typedef {object} PairReply
 * @property {true} success
 * @property {string} token
 * @property {string} origin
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
 * @property {PrintSettings} settings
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
 * One printer. `status` holds the spooler's state bits (see PRINTER_STATUS).
 * @typedef {object} Printer
 * @property {string} name
 * @property {boolean} is_default
 * @property {number} status
 * @property {number} jobs jobs waiting in the printer's own queue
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
 * @property {PrintSettings} settings
 * @property {boolean} source_available
 * @property {boolean} document_available
 */

/**
 * @typedef {object} JobItem
 * @property {string} preparation_id
 * @property {string} [printer_name] absent or empty: the default printer
 * @property {PrintSettingsInput} [settings] absent: the preparation's settings
 */

/**
 * @typedef {object} ManifestItem
 * @property {string} [printer_name] absent or empty: the default printer
 * @property {PrintSettingsInput} [settings] absent: all defaults
 * @property {string} [filename] used when the file carries no name
 */

/**
 * @typedef {object} UploadReply
 * @property {true} success
 * @property {PublicDocument} document
 * @property {TransferReport} transfer
 */

/** @typedef {{success: true, document: PublicDocument}} DocumentReply */
/** @typedef {{success: true, preparation: PublicPreparation}} PreparationReply */
/** @typedef {{success: true, job: PublicJob}} JobReply */
/** @typedef {{success: true, jobs: PublicJob[]}} JobListReply */
/** @typedef {{success: true, batch_id: string, jobs: PublicJob[]}} BatchReply */
/** @typedef {{success: true, printers: Printer[], default: string}} PrinterListReply */
/** @typedef {{success: true}} SuccessReply */

/**
 * @typedef {object} CombineReply
 * @property {true} success
 * @property {PublicDocument} document
 * @property {PublicPreparation} preparation
 * @property {PrintSettings} settings
 */

/**
 * Where the token is kept; localStorage fits.
 * @typedef {object} TokenStorage
 * @property {(key: string) => string|null} getItem
 * @property {(key: string, value: string) => void} setItem
 * @property {(key: string) => void} removeItem
 */

/**
 * What onPairing is told: "waiting" while the agent asks the user (its
 * dialog is open), then "paired" or "refused".
 * @typedef {object} PairingEvent
 * @property {"waiting"|"paired"|"refused"} state
 * @property {OrvikPrintError} [error] with "refused"
 */

/**
 * @typedef {object} OrvikPrintOptions
 * @property {string} [agentUrl] the agent's address, http://127.0.0.1:8008 by default
 * @property {string} [origin] the origin to announce where the runtime lets a
 *   script set it (Node.js); a browser always sends the page's own
 * @property {typeof fetch} [fetch] the fetch to use; the global one by default
 * @property {TokenStorage|null} [storage] where the token is kept besides
 *   memory; localStorage by default where there is one
 * @property {(event: PairingEvent) => void} [onPairing]
 */

/**
 * @typedef {object} CallOptions
 * @property {AbortSignal} [signal] stops the call; it rejects with the signal's reason
 */

/**
 * @typedef {object} UploadProgress
 * @property {number} loaded bytes sent so far
 * @property {number} total bytes to send
 */

/**
 * @typedef {object} UploadOptions
 * @property {AbortSignal} [signal]
 * @property {string} [filename] the name to give the file; its own by default
 * @property {boolean} [compress] gzip on the way; by default only for types
 *   that are not compressed already
 * @property {(progress: UploadProgress) => void} [onProgress]
 */

/**
 * @typedef {object} WaitOptions
 * @property {AbortSignal} [signal]
 * @property {(reply: JobReply) => void} [onProgress] called with every reading
 * @property {number} [timeout] ms; then rejects with kind "timeout"
 * @property {number} [initialDelay] first pause in ms (250)
 * @property {number} [maxDelay] longest pause in ms (2000)
 */

/**
 * Stable reasons of a failure, for pages to act on.
 * @typedef {"unreachable"|"refused"|"bad_origin"|"not_paired"|"token_rejected"|"pairing_refused"|"forbidden"|"rate_limited"|"not_found"|"busy"|"too_large"|"unsupported_type"|"invalid_file"|"invalid_settings"|"invalid_request"|"disk_full"|"agent_error"|"timeout"} ErrorKind
 */

export const DEFAULT_AGENT_URL = "http://127.0.0.1:8008";

/** Statuses after which a job changes only when the page acts on it. */
export const FINAL_STATUSES = Object.freeze(["printed", "failed", "cancelled"]);
/** Statuses in which the agent has stopped following a job by itself. */
export const PARKED_STATUSES = Object.freeze(["submitted", "attention"]);

/** Bits of `Printer.status`. */
export const PRINTER_STATUS = Object.freeze({
  PAUSED: 0x1,
  ERROR: 0x2,
  PAPER_JAM: 0x8,
  PAPER_OUT: 0x10,
  OFFLINE: 0x80,
  PRINTING: 0x400,
});

/** Extensions whose content is compressed already: gzip would only cost time. */
export const COMPRESSED_EXTENSIONS = Object.freeze([
  ".jpg", ".jpeg", ".png", ".webp", ".gif", ".docx", ".xlsx", ".pptx",
]);

const TOKEN_KEY_PREFIX = "orvik-print-token:";
const UNREACHABLE = "تعذر الوصول إلى برنامج الطباعة على هذا الجهاز";
const REFUSED = "برنامج الطباعة يعمل لكنه رفض طلب هذه الصفحة";
const TIMED_OUT = "انتهت مهلة انتظار مهمة الطباعة";

/** A refusal of the agent, or a failure to reach it (status 0). */
export class OrvikPrintError extends Error {
  /**
   * @param {number} status HTTP status; 0 when no reply could be read
   * @param {string} detail the agent's message (Arabic), or one of this module's
   * @param {unknown} [body] the parsed reply body, or the underlying error
   * @param {ErrorKind} [kind] worked out from the status when absent
   */
  constructor(status, detail, body, kind) {
    super(detail);
    this.name = "OrvikPrintError";
    /** @type {number} */
    this.status = status;
    /** @type {string} */
    this.detail = detail;
    /** @type {unknown} */
    this.body = body;
    /** @type {ErrorKind} */
    this.kind = kind || kindOf(status, "", "", false);
  }
}

/**
 * The kind of a refusal, from its status and the route that gave it.
 * @param {number} status
 * @param {string} method
 * @param {string} path without the query
 * @param {boolean} tokenSent
 * @returns {ErrorKind}
 */
export function kindOf(status, method, path, tokenSent) {
  switch (status) {
    case 0:
      return "unreachable";
    case 400:
      return "bad_origin";
    case 401:
      return tokenSent ? "token_rejected" : "not_paired";
    case 403:
      return path === "/api/pair" ? "pairing_refused" : "forbidden";
    case 404:
      return "not_found";
    case 409:
      return "busy";
    case 413:
      return "too_large";
    case 415:
      return "unsupported_type";
    case 422:
      if (method === "POST" && path === "/api/documents") return "invalid_file";
      if (/^\/api\/documents\/[^/]+\/prepare$/.test(path) || path === "/api/jobs") {
        return "invalid_settings";
      }
      return "invalid_request";
    case 429:
      return "rate_limited";
    case 507:
      return "disk_full";
    default:
      return status >= 500 ? "agent_error" : "invalid_request";
  }
}

/**
 * The `detail` of a refusal as one text (validation refusals carry a list).
 * @param {unknown} body
 * @param {string} fallback
 */
function detailText(body, fallback) {
  const detail = body && typeof body === "object" ? /** @type {{detail?: unknown}} */ (body).detail : undefined;
  if (typeof detail === "string") return detail;
  if (Array.isArray(detail)) {
    return detail
      .map((entry) => (entry && typeof entry.msg === "string" ? entry.msg : JSON.stringify(entry)))
      .join("؛ ");
  }
  return fallback;
}

/**
 * @param {Response} response
 * @param {string} method
 * @param {string} path
 * @param {boolean} tokenSent
 */
async function refusalOf(response, method, path, tokenSent) {
  /** @type {unknown} */
  let body;
  try {
    body = await response.json();
  } catch {
    body = undefined;
  }
  const route = path.split("?")[0];
  return new OrvikPrintError(response.status, detailText(body, `HTTP ${response.status}`), body,
    kindOf(response.status, method, route, tokenSent));
}

/** @param {ArrayBuffer} buffer */
function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

function canCompress() {
  return typeof CompressionStream === "function" && !!(globalThis.crypto && crypto.subtle);
}

/** @param {Blob} blob */
async function gzip(blob) {
  const stream = blob.stream().pipeThrough(new CompressionStream("gzip"));
  return new Response(stream).blob();
}

/** @param {string} name */
function extensionOf(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot).toLowerCase() : "";
}

/** @param {Blob} file */
function nameOf(file) {
  const name = /** @type {{name?: unknown}} */ (file).name;
  return typeof name === "string" && name ? name : "";
}

/**
 * @param {AbortSignal|undefined} signal
 * @returns {never|void}
 */
function throwIfAborted(signal) {
  if (signal && signal.aborted) throw signal.reason;
}

/**
 * @param {number} ms
 * @param {AbortSignal} [signal]
 * @returns {Promise<void>}
 */
function sleep(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(signal.reason);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal && signal.reason);
    };
    const timer = setTimeout(() => {
      if (signal) signal.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    if (signal) signal.addEventListener("abort", onAbort, { once: true });
  });
}

/** @param {string|number} segment */
function enc(segment) {
  return encodeURIComponent(String(segment));
}

/**
 * Sends a form with XMLHttpRequest, whose upload reports progress, and gives
 * the reply as a Response.
 * @param {string} url
 * @param {Headers} headers
 * @param {FormData} body
 * @param {(progress: UploadProgress) => void} onProgress
 * @param {AbortSignal} [signal]
 * @returns {Promise<Response>}
 */
function sendWithProgress(url, headers, body, onProgress, signal) {
  return new Promise((resolve, reject) => {
    throwIfAborted(signal);
    const request = new XMLHttpRequest();
    request.open("POST", url);
    request.responseType = "blob";
    headers.forEach((value, name) => request.setRequestHeader(name, value));
    request.upload.onprogress = (event) => {
      if (event.lengthComputable) onProgress({ loaded: event.loaded, total: event.total });
    };
    const onAbort = () => request.abort();
    if (signal) signal.addEventListener("abort", onAbort, { once: true });
    const done = () => {
      if (signal) signal.removeEventListener("abort", onAbort);
    };
    request.onload = () => {
      done();
      const replyHeaders = new Headers();
      for (const line of request.getAllResponseHeaders().trim().split(/[\r\n]+/)) {
        const colon = line.indexOf(":");
        if (colon > 0) replyHeaders.append(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
      }
      resolve(new Response(request.response, { status: request.status, headers: replyHeaders }));
    };
    request.onerror = () => {
      done();
      reject(new TypeError("network error"));
    };
    request.onabort = () => {
      done();
      reject(signal ? signal.reason : new TypeError("aborted"));
    };
    request.send(body);
  });
}

/**
 * @typedef {object} SendOptions
 * @property {string} [method]
 * @property {Record<string, string>} [headers]
 * @property {BodyInit} [body]
 * @property {AbortSignal} [signal]
 * @property {(progress: UploadProgress) => void} [onUploadProgress]
 */

export class OrvikPrint {
  /** @type {string} */
  #origin;
  /** @type {typeof fetch} */
  #fetch;
  /** @type {TokenStorage|null} */
  #storage;
  /** @type {string} */
  #tokenKey;
  /** @type {string|null} */
  #memoryToken = null;
  /** @type {Promise<string>|null} */
  #pairing = null;
  /** @type {((event: PairingEvent) => void)|undefined} */
  #onPairing;

  /** @param {OrvikPrintOptions} [options] */
  constructor({ agentUrl = DEFAULT_AGENT_URL, origin, fetch: fetchFunction, storage, onPairing } = {}) {
    /** The agent's address without a trailing slash. */
    this.agentUrl = agentUrl.replace(/\/+$/, "");
    this.#origin = origin ? origin.replace(/\/+$/, "") : "";
    this.#fetch = fetchFunction || globalThis.fetch.bind(globalThis);
    this.#storage = storage !== undefined ? storage : globalThis.localStorage || null;
    this.#tokenKey = TOKEN_KEY_PREFIX + this.agentUrl;
    this.#onPairing = onPairing;
    this.#memoryToken = this.#readStored();
  }

  /** @returns {string|null} */
  #readStored() {
    try {
      return this.#storage ? this.#storage.getItem(this.#tokenKey) : null;
    } catch {
      return null;
    }
  }

  /** The bearer token of this origin, or null before pairing. */
  get token() {
    return this.#memoryToken;
  }

  set token(value) {
    this.#memoryToken = value || null;
    if (!this.#storage) return;
    try {
      if (value) this.#storage.setItem(this.#tokenKey, value);
      else this.#storage.removeItem(this.#tokenKey);
    } catch {
      // A full or blocked storage still leaves the token in memory.
    }
  }

  /**
   * One request; a network-level failure becomes an OrvikPrintError of kind
   * "unreachable".
   * @param {string} path
   * @param {SendOptions} request
   * @returns {Promise<Response>}
   */
  async #send(path, { method = "GET", headers = {}, body, signal, onUploadProgress } = {}) {
    const all = new Headers(headers);
    if (this.#origin) all.set("Origin", this.#origin);
    try {
      if (onUploadProgress && body instanceof FormData && typeof XMLHttpRequest === "function") {
        return await sendWithProgress(this.agentUrl + path, all, body, onUploadProgress, signal);
      }
      /** @type {RequestInit} */
      const init = { method, headers: all, body, signal, mode: "cors", cache: "no-store" };
      return await this.#fetch(this.agentUrl + path, init);
    } catch (error) {
      throwIfAborted(signal);
      throw new OrvikPrintError(0, UNREACHABLE, error, "unreachable");
    }
  }

  /**
   * A request with the bearer token. Pairs first when there is none; pairs
   * again once when the agent answers 401 or, in a browser, when the call
   * fails at the network level while /api/status says this origin is not
   * paired (a stale token's preflight is refused without CORS headers).
   * @param {string} path
   * @param {SendOptions} [request]
   * @returns {Promise<Response>}
   */
  async #authorized(path, request = {}) {
    const method = request.method || "GET";
    for (let attempt = 0; ; ++attempt) {
      const token = this.token || (await this.pair({ signal: request.signal }));
      const headers = { ...request.headers, Authorization: `Bearer ${token}` };
      /** @type {Response} */
      let response;
      try {
        response = await this.#send(path, { ...request, headers });
      } catch (error) {
        if (!(error instanceof OrvikPrintError)) throw error;
        const status = await this.#statusOrNull(request.signal);
        if (!status) throw error;
        if (!status.paired && attempt === 0) {
          if (this.token === token) this.token = null;
          continue;
        }
        throw new OrvikPrintError(0, REFUSED, error.body, "refused");
      }
      if (response.status === 401 && attempt === 0) {
        if (this.token === token) this.token = null;
        continue;
      }
      if (!response.ok) throw await refusalOf(response, method, path, true);
      return response;
    }
  }

  /**
   * @param {AbortSignal} [signal]
   * @returns {Promise<AgentStatus|null>}
   */
  async #statusOrNull(signal) {
    try {
      return await this.status({ signal });
    } catch (error) {
      throwIfAborted(signal);
      return null;
    }
  }

  /**
   * @template T
   * @param {string} path
   * @param {SendOptions} [request]
   * @returns {Promise<T>}
   */
  async #json(path, request) {
    return (await this.#authorized(path, request)).json();
  }

  /**
   * @template T
   * @param {string} path
   * @param {unknown} body
   * @param {CallOptions} [options]
   * @returns {Promise<T>}
   */
  async #postJson(path, body, { signal } = {}) {
    return this.#json(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      signal,
    });
  }

  /**
   * @param {string} path
   * @param {SendOptions} [request]
   * @returns {Promise<Blob>}
   */
  async #blob(path, request) {
    return (await this.#authorized(path, request)).blob();
  }

  /**
   * The agent's identity and whether this origin is paired; no token needed.
   * @param {CallOptions} [options]
   * @returns {Promise<AgentStatus>}
   */
  async status({ signal } = {}) {
    const response = await this.#send("/api/status", { signal });
    if (!response.ok) throw await refusalOf(response, "GET", "/api/status", false);
    return response.json();
  }

  /**
   * Pairs this origin (the agent may ask the user) and keeps the token.
   * Concurrent callers share one pairing. onPairing hears "waiting" first.
   * @param {CallOptions} [options]
   * @returns {Promise<string>} the token
   */
  async pair({ signal } = {}) {
    if (!this.#pairing) {
      this.#pairing = (async () => {
        this.#notifyPairing({ state: "waiting" });
        try {
          const response = await this.#send("/api/pair", { method: "POST", signal });
          if (!response.ok) throw await refusalOf(response, "POST", "/api/pair", false);
          /** @type {PairReply} */
          const reply = await response.json();
          this.token = reply.token;
          this.#notifyPairing({ state: "paired" });
          return reply.token;
        } catch (error) {
          const refusal = error instanceof OrvikPrintError
            ? error : new OrvikPrintError(0, UNREACHABLE, error, "unreachable");
          this.#notifyPairing({ state: "refused", error: refusal });
          throw error;
        }
      })().finally(() => {
        this.#pairing = null;
      });
    }
    return this.#pairing;
  }

  /** @param {PairingEvent} event */
  #notifyPairing(event) {
    try {
      if (this.#onPairing) this.#onPairing(event);
    } catch {
      // A page's handler must not break the pairing.
    }
  }

  /** Forgets the token; the next call pairs again. */
  forget() {
    this.token = null;
  }

  /**
   * Uploads a document. Types that are not compressed already travel as gzip
   * with their size and SHA-256, which the agent verifies; where the runtime
   * lacks CompressionStream or crypto.subtle the file is sent as it is.
   * @param {Blob} file a File, or a Blob with `filename`
   * @param {UploadOptions} [options]
   * @returns {Promise<UploadReply>}
   */
  async upload(file, { compress, filename, signal, onProgress } = {}) {
    const name = filename || nameOf(file) || "document";
    const wanted = compress !== undefined ? compress : !COMPRESSED_EXTENSIONS.includes(extensionOf(name));
    const form = new FormData();
    if (wanted && canCompress()) {
      const digest = await crypto.subtle.digest("SHA-256", await file.arrayBuffer());
      throwIfAborted(signal);
      form.append("transfer_encoding", "gzip");
      form.append("original_size", String(file.size));
      form.append("original_sha256", hex(digest));
      form.append("file", await gzip(file), name);
    } else {
      form.append("transfer_encoding", "identity");
      form.append("file", file, name);
    }
    throwIfAborted(signal);
    const sent = /** @type {Blob} */ (form.get("file")).size;
    if (onProgress) onProgress({ loaded: 0, total: sent });
    // A FormData body can be sent again as it is after a re-pairing.
    /** @type {UploadReply} */
    const reply = await this.#json("/api/documents", {
      method: "POST", body: form, signal, onUploadProgress: onProgress,
    });
    if (onProgress) onProgress({ loaded: sent, total: sent });
    return reply;
  }

  /**
   * @param {string} documentId
   * @param {CallOptions} [options]
   * @returns {Promise<DocumentReply>}
   */
  async document(documentId, { signal } = {}) {
    return this.#json(`/api/documents/${enc(documentId)}`, { signal });
  }

  /**
   * Deletes a document with its preparations.
   * @param {string} documentId
   * @param {CallOptions} [options]
   * @returns {Promise<SuccessReply>}
   */
  async deleteDocument(documentId, { signal } = {}) {
    return this.#json(`/api/documents/${enc(documentId)}`, { method: "DELETE", signal });
  }

  /**
   * @param {string} documentId
   * @param {PrintSettingsInput} [settings] missing members take their defaults
   * @param {CallOptions} [options]
   * @returns {Promise<PreparationReply>}
   */
  async prepare(documentId, settings = {}, options = {}) {
    return this.#postJson(`/api/documents/${enc(documentId)}/prepare`, { settings }, options);
  }

  /**
   * @param {string} preparationId
   * @param {CallOptions} [options]
   * @returns {Promise<PreparationReply>}
   */
  async preparation(preparationId, { signal } = {}) {
    return this.#json(`/api/preparations/${enc(preparationId)}`, { signal });
  }

  /**
   * The address of a page preview. Fetching it needs the bearer header, so
   * pages use preview() for an <img>.
   * @param {string} preparationId
   * @param {number} page 1-based
   * @param {number} [width] 200 … 2400 pixels
   */
  previewUrl(preparationId, page, width = 1200) {
    return `${this.agentUrl}${this.#previewPath(preparationId, page, width)}`;
  }

  /**
   * @param {string} preparationId
   * @param {number} page
   * @param {number} width
   */
  #previewPath(preparationId, page, width) {
    return `/api/preparations/${enc(preparationId)}/pages/${enc(page)}?width=${enc(width)}`;
  }

  /**
   * A page preview as a PNG Blob.
   * @param {string} preparationId
   * @param {number} page 1-based
   * @param {number} [width] 200 … 2400 pixels
   * @param {CallOptions} [options]
   * @returns {Promise<Blob>}
   */
  async previewBlob(preparationId, page, width = 1200, { signal } = {}) {
    return this.#blob(this.#previewPath(preparationId, page, width), { signal });
  }

  /**
   * A page preview as a Blob URL (PNG); release it with URL.revokeObjectURL.
   * @param {string} preparationId
   * @param {number} page 1-based
   * @param {number} [width] 200 … 2400 pixels
   * @param {CallOptions} [options]
   * @returns {Promise<string>}
   */
  async preview(preparationId, page, width = 1200, options = {}) {
    return URL.createObjectURL(await this.previewBlob(preparationId, page, width, options));
  }

  /**
   * The prepared PDF.
   * @param {string} preparationId
   * @param {CallOptions} [options]
   * @returns {Promise<Blob>}
   */
  async download(preparationId, { signal } = {}) {
    return this.#blob(`/api/preparations/${enc(preparationId)}/document`, { signal });
  }

  /**
   * Joins ready preparations into one new document prepared for two-sided
   * printing.
   * @param {string[]} preparationIds 2 … 500, all different
   * @param {PrintSettingsInput} [settings]
   * @param {CallOptions} [options]
   * @returns {Promise<CombineReply>}
   */
  async combine(preparationIds, settings, options = {}) {
    /** @type {{preparation_ids: string[], settings?: PrintSettingsInput}} */
    const body = { preparation_ids: preparationIds };
    if (settings) body.settings = settings;
    return this.#postJson("/api/preparations/combine", body, options);
  }

  /**
   * Joins ready documents, each with its own page selection and numbering,
   * and prepares them with common settings.
   * @param {{document_id: string, settings?: PrintSettingsInput}[]} documents 2 … 500
   * @param {PrintSettingsInput} [settings]
   * @param {CallOptions} [options]
   * @returns {Promise<CombineReply>}
   */
  async combineDocuments(documents, settings, options = {}) {
    /** @type {{documents: {document_id: string, settings?: PrintSettingsInput}[], settings?: PrintSettingsInput}} */
    const body = { documents };
    if (settings) body.settings = settings;
    return this.#postJson("/api/documents/combine", body, options);
  }

  /**
   * The prepared PDFs one after the other, as one PDF.
   * @param {string[]} preparationIds
   * @param {CallOptions} [options]
   * @returns {Promise<Blob>}
   */
  async merge(preparationIds, { signal } = {}) {
    return this.#blob("/api/preparations/merge", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ preparation_ids: preparationIds }),
      signal,
    });
  }

  /**
   * @param {CallOptions} [options]
   * @returns {Promise<PrinterListReply>}
   */
  async printers({ signal } = {}) {
    return this.#json("/api/printers", { signal });
  }

  /**
   * Submits ready preparations for printing.
   * @param {JobItem[]} items
   * @param {CallOptions} [options]
   * @returns {Promise<BatchReply>}
   */
  async print(items, options = {}) {
    return this.#postJson("/api/jobs", items, options);
  }

  /**
   * Prints files directly, without preparing them first: one manifest item
   * per file, in the same order.
   * @param {Blob[]} files Files, or Blobs whose item names them
   * @param {ManifestItem[]} manifest
   * @param {CallOptions} [options]
   * @returns {Promise<BatchReply>}
   */
  async printFiles(files, manifest, { signal } = {}) {
    const form = new FormData();
    form.append("manifest", JSON.stringify(manifest));
    files.forEach((file, index) => {
      const item = manifest[index];
      const name = nameOf(file) || (item && item.filename) || "document";
      form.append("files", file, name);
    });
    return this.#json("/api/jobs", { method: "POST", body: form, signal });
  }

  /**
   * Jobs, newest first.
   * @param {number} [limit] 1 … 500
   * @param {CallOptions} [options]
   * @returns {Promise<JobListReply>}
   */
  async jobs(limit = 100, { signal } = {}) {
    return this.#json(`/api/jobs?limit=${enc(limit)}`, { signal });
  }

  /**
   * @param {string} jobId
   * @param {CallOptions} [options]
   * @returns {Promise<JobReply>}
   */
  async job(jobId, { signal } = {}) {
    return this.#json(`/api/jobs/${enc(jobId)}`, { signal });
  }

  /**
   * Puts a failed or cancelled job back in the queue.
   * @param {string} jobId
   * @param {CallOptions} [options]
   * @returns {Promise<JobReply>}
   */
  async retry(jobId, { signal } = {}) {
    return this.#json(`/api/jobs/${enc(jobId)}/retry`, { method: "POST", signal });
  }

  /**
   * Asks the agent to follow a parked job again.
   * @param {string} jobId
   * @param {CallOptions} [options]
   * @returns {Promise<JobReply>}
   */
  async refresh(jobId, { signal } = {}) {
    return this.#json(`/api/jobs/${enc(jobId)}/refresh`, { method: "POST", signal });
  }

  /**
   * @param {string} jobId
   * @param {CallOptions} [options]
   * @returns {Promise<JobReply>}
   */
  async cancel(jobId, { signal } = {}) {
    return this.#json(`/api/jobs/${enc(jobId)}/cancel`, { method: "POST", signal });
  }

  /**
   * The PDF a job prints.
   * @param {string} jobId
   * @param {CallOptions} [options]
   * @returns {Promise<Blob>}
   */
  async jobDocument(jobId, { signal } = {}) {
    return this.#blob(`/api/jobs/${enc(jobId)}/document`, { signal });
  }

  /**
   * Polls a job, with back-off, until it is final or parked.
   * @param {string} jobId
   * @param {WaitOptions} [options]
   * @returns {Promise<JobReply>}
   */
  async waitForJob(jobId, { onProgress, signal, timeout, initialDelay = 250, maxDelay = 2000 } = {}) {
    const stop = new AbortController();
    const onAbort = () => stop.abort(signal && signal.reason);
    if (signal) {
      if (signal.aborted) throw signal.reason;
      signal.addEventListener("abort", onAbort, { once: true });
    }
    const timeoutError = new OrvikPrintError(0, TIMED_OUT, undefined, "timeout");
    const timer = timeout !== undefined ? setTimeout(() => stop.abort(timeoutError), timeout) : undefined;
    try {
      let delay = initialDelay;
      let last = "";
      for (;;) {
        const reply = await this.job(jobId, { signal: stop.signal });
        if (onProgress) onProgress(reply);
        const { status, progress_current: current } = reply.job;
        if (FINAL_STATUSES.includes(status) || PARKED_STATUSES.includes(status)) return reply;
        const reading = `${status}:${current}`;
        // Back off only while nothing moves.
        delay = reading === last ? Math.min(maxDelay, Math.round(delay * 1.6)) : initialDelay;
        last = reading;
        await sleep(delay, stop.signal);
      }
    } finally {
      clearTimeout(timer);
      if (signal) signal.removeEventListener("abort", onAbort);
    }
  }
}

export default OrvikPrint;
