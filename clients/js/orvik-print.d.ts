/**
 * The kind of a refusal, from its status and the route that gave it.
 * @param {number} status
 * @param {string} method
 * @param {string} path without the query
 * @param {boolean} tokenSent
 * @returns {ErrorKind}
 */
export function kindOf(status: number, method: string, path: string, tokenSent: boolean): ErrorKind;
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
export const DEFAULT_AGENT_URL: "http://127.0.0.1:8008";
/** Statuses after which a job changes only when the page acts on it. */
export const FINAL_STATUSES: readonly string[];
/** Statuses in which the agent has stopped following a job by itself. */
export const PARKED_STATUSES: readonly string[];
/** Bits of `Printer.status`. */
export const PRINTER_STATUS: Readonly<{
    PAUSED: 1;
    ERROR: 2;
    PAPER_JAM: 8;
    PAPER_OUT: 16;
    OFFLINE: 128;
    PRINTING: 1024;
}>;
/** Extensions whose content is compressed already: gzip would only cost time. */
export const COMPRESSED_EXTENSIONS: readonly string[];
/** A refusal of the agent, or a failure to reach it (status 0). */
export class OrvikPrintError extends Error {
    /**
     * @param {number} status HTTP status; 0 when no reply could be read
     * @param {string} detail the agent's message (Arabic), or one of this module's
     * @param {unknown} [body] the parsed reply body, or the underlying error
     * @param {ErrorKind} [kind] worked out from the status when absent
     */
    constructor(status: number, detail: string, body?: unknown, kind?: ErrorKind);
    /** @type {number} */
    status: number;
    /** @type {string} */
    detail: string;
    /** @type {unknown} */
    body: unknown;
    /** @type {ErrorKind} */
    kind: ErrorKind;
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
    /** @param {OrvikPrintOptions} [options] */
    constructor({ agentUrl, origin, fetch: fetchFunction, storage, onPairing }?: OrvikPrintOptions);
    /** The agent's address without a trailing slash. */
    agentUrl: string;
    set token(value: string | null);
    /** The bearer token of this origin, or null before pairing. */
    get token(): string | null;
    /**
     * The agent's identity and whether this origin is paired; no token needed.
     * @param {CallOptions} [options]
     * @returns {Promise<AgentStatus>}
     */
    status({ signal }?: CallOptions): Promise<AgentStatus>;
    /**
     * Pairs this origin (the agent may ask the user) and keeps the token.
     * Concurrent callers share one pairing. onPairing hears "waiting" first.
     * @param {CallOptions} [options]
     * @returns {Promise<string>} the token
     */
    pair({ signal }?: CallOptions): Promise<string>;
    /** Forgets the token; the next call pairs again. */
    forget(): void;
    /**
     * Uploads a document. Types that are not compressed already travel as gzip
     * with their size and SHA-256, which the agent verifies; where the runtime
     * lacks CompressionStream or crypto.subtle the file is sent as it is.
     * @param {Blob} file a File, or a Blob with `filename`
     * @param {UploadOptions} [options]
     * @returns {Promise<UploadReply>}
     */
    upload(file: Blob, { compress, filename, signal, onProgress }?: UploadOptions): Promise<UploadReply>;
    /**
     * @param {string} documentId
     * @param {CallOptions} [options]
     * @returns {Promise<DocumentReply>}
     */
    document(documentId: string, { signal }?: CallOptions): Promise<DocumentReply>;
    /**
     * Deletes a document with its preparations.
     * @param {string} documentId
     * @param {CallOptions} [options]
     * @returns {Promise<SuccessReply>}
     */
    deleteDocument(documentId: string, { signal }?: CallOptions): Promise<SuccessReply>;
    /**
     * @param {string} documentId
     * @param {PrintSettingsInput} [settings] missing members take their defaults
     * @param {CallOptions} [options]
     * @returns {Promise<PreparationReply>}
     */
    prepare(documentId: string, settings?: PrintSettingsInput, options?: CallOptions): Promise<PreparationReply>;
    /**
     * @param {string} preparationId
     * @param {CallOptions} [options]
     * @returns {Promise<PreparationReply>}
     */
    preparation(preparationId: string, { signal }?: CallOptions): Promise<PreparationReply>;
    /**
     * The address of a page preview. Fetching it needs the bearer header, so
     * pages use preview() for an <img>.
     * @param {string} preparationId
     * @param {number} page 1-based
     * @param {number} [width] 200 … 2400 pixels
     */
    previewUrl(preparationId: string, page: number, width?: number): string;
    /**
     * A page preview as a PNG Blob.
     * @param {string} preparationId
     * @param {number} page 1-based
     * @param {number} [width] 200 … 2400 pixels
     * @param {CallOptions} [options]
     * @returns {Promise<Blob>}
     */
    previewBlob(preparationId: string, page: number, width?: number, { signal }?: CallOptions): Promise<Blob>;
    /**
     * A page preview as a Blob URL (PNG); release it with URL.revokeObjectURL.
     * @param {string} preparationId
     * @param {number} page 1-based
     * @param {number} [width] 200 … 2400 pixels
     * @param {CallOptions} [options]
     * @returns {Promise<string>}
     */
    preview(preparationId: string, page: number, width?: number, options?: CallOptions): Promise<string>;
    /**
     * The prepared PDF.
     * @param {string} preparationId
     * @param {CallOptions} [options]
     * @returns {Promise<Blob>}
     */
    download(preparationId: string, { signal }?: CallOptions): Promise<Blob>;
    /**
     * Joins ready preparations into one new document prepared for two-sided
     * printing.
     * @param {string[]} preparationIds 2 … 500, all different
     * @param {PrintSettingsInput} [settings]
     * @param {CallOptions} [options]
     * @returns {Promise<CombineReply>}
     */
    combine(preparationIds: string[], settings?: PrintSettingsInput, options?: CallOptions): Promise<CombineReply>;
    /**
     * Joins ready documents, each with its own page selection and numbering,
     * and prepares them with common settings.
     * @param {{document_id: string, settings?: PrintSettingsInput}[]} documents 2 … 500
     * @param {PrintSettingsInput} [settings]
     * @param {CallOptions} [options]
     * @returns {Promise<CombineReply>}
     */
    combineDocuments(documents: {
        document_id: string;
        settings?: PrintSettingsInput;
    }[], settings?: PrintSettingsInput, options?: CallOptions): Promise<CombineReply>;
    /**
     * The prepared PDFs one after the other, as one PDF.
     * @param {string[]} preparationIds
     * @param {CallOptions} [options]
     * @returns {Promise<Blob>}
     */
    merge(preparationIds: string[], { signal }?: CallOptions): Promise<Blob>;
    /**
     * @param {CallOptions} [options]
     * @returns {Promise<PrinterListReply>}
     */
    printers({ signal }?: CallOptions): Promise<PrinterListReply>;
    /**
     * Submits ready preparations for printing.
     * @param {JobItem[]} items
     * @param {CallOptions} [options]
     * @returns {Promise<BatchReply>}
     */
    print(items: JobItem[], options?: CallOptions): Promise<BatchReply>;
    /**
     * Prints files directly, without preparing them first: one manifest item
     * per file, in the same order.
     * @param {Blob[]} files Files, or Blobs whose item names them
     * @param {ManifestItem[]} manifest
     * @param {CallOptions} [options]
     * @returns {Promise<BatchReply>}
     */
    printFiles(files: Blob[], manifest: ManifestItem[], { signal }?: CallOptions): Promise<BatchReply>;
    /**
     * Jobs, newest first.
     * @param {number} [limit] 1 … 500
     * @param {CallOptions} [options]
     * @returns {Promise<JobListReply>}
     */
    jobs(limit?: number, { signal }?: CallOptions): Promise<JobListReply>;
    /**
     * @param {string} jobId
     * @param {CallOptions} [options]
     * @returns {Promise<JobReply>}
     */
    job(jobId: string, { signal }?: CallOptions): Promise<JobReply>;
    /**
     * Puts a failed or cancelled job back in the queue.
     * @param {string} jobId
     * @param {CallOptions} [options]
     * @returns {Promise<JobReply>}
     */
    retry(jobId: string, { signal }?: CallOptions): Promise<JobReply>;
    /**
     * Asks the agent to follow a parked job again.
     * @param {string} jobId
     * @param {CallOptions} [options]
     * @returns {Promise<JobReply>}
     */
    refresh(jobId: string, { signal }?: CallOptions): Promise<JobReply>;
    /**
     * @param {string} jobId
     * @param {CallOptions} [options]
     * @returns {Promise<JobReply>}
     */
    cancel(jobId: string, { signal }?: CallOptions): Promise<JobReply>;
    /**
     * The PDF a job prints.
     * @param {string} jobId
     * @param {CallOptions} [options]
     * @returns {Promise<Blob>}
     */
    jobDocument(jobId: string, { signal }?: CallOptions): Promise<Blob>;
    /**
     * Polls a job, with back-off, until it is final or parked.
     * @param {string} jobId
     * @param {WaitOptions} [options]
     * @returns {Promise<JobReply>}
     */
    waitForJob(jobId: string, { onProgress, signal, timeout, initialDelay, maxDelay }?: WaitOptions): Promise<JobReply>;
    #private;
}
export default OrvikPrint;
/**
 * Print settings as the agent returns them: always all members.
 */
export type PrintSettings = {
    paper_size: "A3" | "A4" | "A5" | "A6" | "Letter";
    print_type: "bw" | "color";
    numbering_mode: "off" | "per_file" | "continuous";
    orientation: "portrait" | "landscape";
    sides_mode: "one_side" | "two_sides_long" | "two_sides_short";
    slide_order: "horizontal" | "vertical";
    slide_direction: "rtl" | "ltr";
    booklet_direction: "right" | "left";
    booklet_paper_size: "A3" | "A4" | "A5" | "A6" | "Letter";
    /**
     * e.g. "1-3,5"; empty: all pages
     */
    page_range: string;
    /**
     * 1 … 999999
     */
    numbering_start: number;
    /**
     * 1 … 999
     */
    copies: number;
    /**
     * percent, 10 … 500
     */
    scale: number;
    slides_per_page: 1 | 2 | 4 | 6 | 9;
    /**
     * millimetres, 0 … 100
     */
    slide_margin: number;
    slide_border: boolean;
    booklet: boolean;
    booklet_pad_pages: boolean;
    /**
     * worked out by the agent
     */
    layout_mode: "normal" | "n_up" | "booklet";
};
/**
 * Settings on the way in: any members; the missing ones take their defaults.
 */
export type PrintSettingsInput = Partial<PrintSettings>;
export type AgentStatus = {
    success: true;
    service: string;
    version: string;
    protocol_version: number;
    transfer_encodings: string[];
    paired: boolean;
};
export type PairReply = {
    success: true;
    token: string;
    origin: string;
};
export type PublicDocument = {
    id: string;
    filename: string;
    extension: string;
    status: "analyzing" | "ready" | "failed";
    page_count: number | null;
    size_bytes: number;
    error: string | null;
    created_at: string;
    updated_at: string;
    preview_available: boolean;
};
export type PublicPreparation = {
    id: string;
    document_id: string;
    status: "preparing" | "ready" | "failed";
    source_pages: number | null;
    output_sides: number | null;
    physical_sheets: number | null;
    copies: number;
    error: string | null;
    created_at: string;
    updated_at: string;
    settings: PrintSettings;
    document_available: boolean;
    billable_sides: number;
};
export type TransferReport = {
    encoding: "identity" | "gzip";
    original_bytes: number;
    transferred_bytes: number;
    verified: boolean;
};
/**
 * One printer. `status` holds the spooler's state bits (see PRINTER_STATUS).
 */
export type Printer = {
    name: string;
    is_default: boolean;
    status: number;
    /**
     * jobs waiting in the printer's own queue
     */
    jobs: number;
    color: boolean;
    duplex: boolean;
    paper_sizes: string[];
    capabilities_known: boolean;
};
export type JobStatus = "queued" | "preparing" | "spooling" | "printed" | "submitted" | "attention" | "failed" | "cancelled";
export type PublicJob = {
    id: string;
    batch_id: string;
    filename: string;
    printer_name: string;
    status: JobStatus;
    error: string | null;
    progress_current: number;
    progress_total: number;
    spool_job_id: number | null;
    preparation_id: string | null;
    attempts: number;
    created_at: string;
    updated_at: string;
    settings: PrintSettings;
    source_available: boolean;
    document_available: boolean;
};
export type JobItem = {
    preparation_id: string;
    /**
     * absent or empty: the default printer
     */
    printer_name?: string | undefined;
    /**
     * absent: the preparation's settings
     */
    settings?: Partial<PrintSettings> | undefined;
};
export type ManifestItem = {
    /**
     * absent or empty: the default printer
     */
    printer_name?: string | undefined;
    /**
     * absent: all defaults
     */
    settings?: Partial<PrintSettings> | undefined;
    /**
     * used when the file carries no name
     */
    filename?: string | undefined;
};
export type UploadReply = {
    success: true;
    document: PublicDocument;
    transfer: TransferReport;
};
export type DocumentReply = {
    success: true;
    document: PublicDocument;
};
export type PreparationReply = {
    success: true;
    preparation: PublicPreparation;
};
export type JobReply = {
    success: true;
    job: PublicJob;
};
export type JobListReply = {
    success: true;
    jobs: PublicJob[];
};
export type BatchReply = {
    success: true;
    batch_id: string;
    jobs: PublicJob[];
};
export type PrinterListReply = {
    success: true;
    printers: Printer[];
    default: string;
};
export type SuccessReply = {
    success: true;
};
export type CombineReply = {
    success: true;
    document: PublicDocument;
    preparation: PublicPreparation;
    settings: PrintSettings;
};
/**
 * Where the token is kept; localStorage fits.
 */
export type TokenStorage = {
    getItem: (key: string) => string | null;
    setItem: (key: string, value: string) => void;
    removeItem: (key: string) => void;
};
/**
 * What onPairing is told: "waiting" while the agent asks the user (its
 * dialog is open), then "paired" or "refused".
 */
export type PairingEvent = {
    state: "waiting" | "paired" | "refused";
    /**
     * with "refused"
     */
    error?: OrvikPrintError | undefined;
};
export type OrvikPrintOptions = {
    /**
     * the agent's address, http://127.0.0.1:8008 by default
     */
    agentUrl?: string | undefined;
    /**
     * the origin to announce where the runtime lets a
     * script set it (Node.js); a browser always sends the page's own
     */
    origin?: string | undefined;
    /**
     * the fetch to use; the global one by default
     */
    fetch?: typeof fetch | undefined;
    /**
     * where the token is kept besides
     * memory; localStorage by default where there is one
     */
    storage?: TokenStorage | null | undefined;
    onPairing?: ((event: PairingEvent) => void) | undefined;
};
export type CallOptions = {
    /**
     * stops the call; it rejects with the signal's reason
     */
    signal?: AbortSignal | undefined;
};
export type UploadProgress = {
    /**
     * bytes sent so far
     */
    loaded: number;
    /**
     * bytes to send
     */
    total: number;
};
export type UploadOptions = {
    signal?: AbortSignal | undefined;
    /**
     * the name to give the file; its own by default
     */
    filename?: string | undefined;
    /**
     * gzip on the way; by default only for types
     * that are not compressed already
     */
    compress?: boolean | undefined;
    onProgress?: ((progress: UploadProgress) => void) | undefined;
};
export type WaitOptions = {
    signal?: AbortSignal | undefined;
    /**
     * called with every reading
     */
    onProgress?: ((reply: JobReply) => void) | undefined;
    /**
     * ms; then rejects with kind "timeout"
     */
    timeout?: number | undefined;
    /**
     * first pause in ms (250)
     */
    initialDelay?: number | undefined;
    /**
     * longest pause in ms (2000)
     */
    maxDelay?: number | undefined;
};
/**
 * Stable reasons of a failure, for pages to act on.
 */
export type ErrorKind = "unreachable" | "refused" | "bad_origin" | "not_paired" | "token_rejected" | "pairing_refused" | "forbidden" | "rate_limited" | "not_found" | "busy" | "too_large" | "unsupported_type" | "invalid_file" | "invalid_settings" | "invalid_request" | "disk_full" | "agent_error" | "timeout";
export type SendOptions = {
    method?: string | undefined;
    headers?: Record<string, string> | undefined;
    body?: BodyInit | undefined;
    signal?: AbortSignal | undefined;
    onUploadProgress?: ((progress: UploadProgress) => void) | undefined;
};
