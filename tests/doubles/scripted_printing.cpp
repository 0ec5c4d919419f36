/*
 * Plays a printer, its spooler and its device contexts from in-memory state, so that printing code
 * can run without a device. A handle leads to a printer name, and the name to a script that
 * supplies either an answer or an error to throw. A device context moves from CreateDC through
 * StartDoc, StartPage, drawing, EndPage and EndDoc or AbortDoc to DeleteDC, and its results gather
 * in the list of spool documents. StartDoc also enters the job that GetJob and EnumJobs later
 * answer from. One non-recursive mutex guards all this state; page and job hooks and the driver
 * merge are copied under it and called after it is released.
 */
#include "doubles/scripted_printing.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvik::testing {

namespace p = orvik::platform;

// --- Gate -------------------------------------------------------------------

void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    // The mutex is already released here, so a woken thread can take it at once.
    changed_.notify_all();
}

bool Gate::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

// Counts the arrival before looking at the gate, so a thread that finds it already open is counted
// too. The same condition variable announces arrivals and the opening, which is why both sides use
// notify_all: a single notification could go to a waiter of the other kind.
void Gate::wait() {
    std::unique_lock lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
}

bool Gate::wait_for_arrival(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The count never goes down and is tested before sleeping, so a thread that arrived before
    // this call satisfies it immediately.
    return changed_.wait_for(lock, limit, [this] { return arrivals_ > 0; });
}

// --- Scripts ----------------------------------------------------------------

JobStep JobStep::with_status(std::optional<std::uint32_t> status, std::optional<std::string> text) {
    JobStep step;
    step.status = status;
    step.text = std::move(text);
    return step;
}

// The status keeps its default of 0, but GetJob and EnumJobs look at the error first, so it is not
// reported.
JobStep JobStep::failing(std::uint32_t windows_error) {
    JobStep step;
    step.error = windows_error;
    return step;
}

p::DEVMODE driver_devmode() {
    p::DEVMODE devmode;
    constexpr std::uint32_t DM_DEFAULTSOURCE = 0x200;
    constexpr std::uint32_t DM_PRINTQUALITY = 0x400;
    // dmFields tells a reader of the DEVMODE which members count, so a member set below needs its
    // bit here as well.
    devmode.dmFields = p::DM_ORIENTATION | p::DM_PAPERSIZE | p::DM_PAPERLENGTH | p::DM_PAPERWIDTH |
                       p::DM_SCALE | p::DM_COPIES | DM_DEFAULTSOURCE | DM_PRINTQUALITY |
                       p::DM_COLOR | p::DM_DUPLEX | p::DM_FORMNAME;
    devmode.dmOrientation = p::DMORIENT_PORTRAIT;
    devmode.dmPaperSize = p::DMPAPER_A4;
    // Lengths are in tenths of a millimetre: 2970 by 2100 is 297 mm by 210 mm, matching the A4
    // code and form name.
    devmode.dmPaperLength = 2970;
    devmode.dmPaperWidth = 2100;
    devmode.dmScale = 100;
    devmode.dmCopies = 1;
    devmode.dmColor = p::DMCOLOR_COLOR;
    devmode.dmDuplex = p::DMDUP_SIMPLEX;
    devmode.dmFormName = "A4";
    devmode.driver = {0x4f, 0x52, 0x56, 0x01, 0x02, 0x03, 0xfe, 0xff};
    return devmode;
}

// Paper codes stay unset, so DevicePaperCodes answers -1 for this printer until a test supplies
// them. No error is set either, and the other members keep the defaults of PrinterScript.
PrinterScript capable_printer(const std::string& name) {
    PrinterScript script;
    script.info.pPrinterName = name;
    script.info.pPortName = "USB001";
    script.info.pDriverName = "Scripted Driver";
    script.info.pDevMode = driver_devmode();
    script.info.Status = 0;
    script.info.cJobs = 0;
    script.capabilities = {{p::DC_COLORDEVICE, 1}, {p::DC_DUPLEX, 1}};
    script.paper_names = std::vector<std::string>{"A4", "Letter", "A3"};
    return script;
}

namespace {

// Rows are found by stride and not by width, so padding at the end of a row is skipped. With 3
// channels and a stride of 12, x = 2, y = 1, channel 1 is sample 12 + 6 + 1 = 19. Nothing is
// range-checked; callers stay within width, height and channels.
std::uint8_t sample(const p::BitmapView& bitmap, int x, int y, int channel) {
    const std::size_t row = static_cast<std::size_t>(y) * bitmap.stride;
    const std::size_t column =
        static_cast<std::size_t>(x) * static_cast<std::size_t>(bitmap.channels);
    return bitmap.samples[row + column + static_cast<std::size_t>(channel)];
}

// Establishes what fingerprint_of relies on: a non-zero size to divide by, one or three channels
// to fit its three sums, and rows at least as long as their pixels. StretchDIBits calls it before
// reading any pixel.
bool well_formed(const p::BitmapView& bitmap) {
    return bitmap.width > 0 && bitmap.height > 0 &&
           (bitmap.channels == 1 || bitmap.channels == 3) && bitmap.samples != nullptr &&
           bitmap.stride >=
               static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.channels);
}

// Needs a bitmap that passes well_formed. Means and greyness take in the whole bitmap, while
// detail and extremes come from the first channel of the centre row alone.
BitmapFingerprint fingerprint_of(const p::BitmapView& bitmap) {
    BitmapFingerprint print;
    const int channels = bitmap.channels;
    std::array<double, 3> sums{};
    bool grey = true;
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                sums[static_cast<std::size_t>(c)] += sample(bitmap, x, y, c);
            }
            // One coloured pixel settles the question, so the comparison stops after the first. A
            // one-channel bitmap never enters here and stays grey.
            if (channels == 3 && grey) {
                const std::uint8_t r = sample(bitmap, x, y, 0);
                grey = r == sample(bitmap, x, y, 1) && r == sample(bitmap, x, y, 2);
            }
        }
    }
    const double pixels = static_cast<double>(bitmap.width) * bitmap.height;
    // A one-channel bitmap repeats its single mean in all three places, so tests can compare it
    // with a colour bitmap in the same way.
    for (std::size_t c = 0; c < 3; ++c) {
        print.mean[c] = sums[channels == 3 ? c : 0] / pixels;
    }
    // Integer division picks the right or lower of two middle pixels: width 4 gives column 2,
    // width 5 also gives column 2, and width 1 gives column 0.
    const int cx = bitmap.width / 2;
    const int cy = bitmap.height / 2;
    for (int c = 0; c < 3; ++c) {
        print.centre[static_cast<std::size_t>(c)] = sample(bitmap, cx, cy, channels == 3 ? c : 0);
    }
    print.grey = grey;
    int extremes = 0;
    for (int x = 0; x < bitmap.width; ++x) {
        const std::uint8_t value = sample(bitmap, x, cy, 0);
        // The limits lie 16 from either end: 0 to 16 counts as black and 239 to 255 as white. A
        // row of 0, 255, 128, 0 has three such pixels of four, a share of 0.75.
        extremes += value <= 16 || value >= 239 ? 1 : 0;
    }
    print.centre_row_extremes = static_cast<double>(extremes) / bitmap.width;
    // A row of n pixels has n - 1 neighbouring pairs, so a single column would divide by zero and
    // keeps a detail of 0. The row 0, 255, 0 gives (255 + 255) / 2 = 255, the highest possible
    // value.
    if (bitmap.width > 1) {
        double detail = 0;
        for (int x = 0; x + 1 < bitmap.width; ++x) {
            detail += std::abs(int{sample(bitmap, x + 1, cy, 0)} - int{sample(bitmap, x, cy, 0)});
        }
        print.centre_row_detail = detail / (bitmap.width - 1);
    }
    return print;
}

// Only builds the exception; the caller throws it.
p::WindowsError failure(std::uint32_t code, std::string_view operation) {
    return p::WindowsError(code, std::string(operation) + " failed (scripted)");
}

} // namespace

// --- Set-up -----------------------------------------------------------------

void ScriptedPrinting::add_printer(const std::string& name, PrinterScript script) {
    std::lock_guard lock(mutex_);
    // Adding a name again replaces its script but keeps its first place in the order, so
    // EnumPrinters does not list it twice.
    if (printers_.find(name) == printers_.end()) {
        added_order_.push_back(name);
    }
    printers_[name] = std::move(script);
}

// The change runs with the lock held, which makes it atomic for printing threads. It must not call
// back into this object, because the mutex is not recursive.
void ScriptedPrinting::update_printer(const std::string& name,
                                      const std::function<void(PrinterScript&)>& change) {
    std::lock_guard lock(mutex_);
    change(script_of(name));
}

// Replaces the order of adding from now on, even when the list is empty. The names need not belong
// to configured printers; OpenPrinter then fails for those that do not.
void ScriptedPrinting::set_enumeration(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    enumeration_ = std::move(names);
}

void ScriptedPrinting::fail_enumeration(std::uint32_t windows_error) {
    std::lock_guard lock(mutex_);
    enumeration_error_ = windows_error;
}

void ScriptedPrinting::set_default_printer(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    default_printer_ = std::move(name);
}

// Reusing a number replaces the whole job, so its query count, step position and cancelled mark
// start afresh. Cancel requests are counted in a separate map and carry on.
void ScriptedPrinting::add_job(const std::string& printer, std::uint32_t job_id,
                               std::vector<JobStep> script) {
    std::lock_guard lock(mutex_);
    Job job;
    job.printer = printer;
    job.script = std::move(script);
    jobs_[job_id] = std::move(job);
}

// Restarts at the first step of the new script. The cancelled mark is left alone, so a cancelled
// job goes on answering with its printer's cancelled_job_error whatever script it is given.
void ScriptedPrinting::set_job_script(std::uint32_t job_id, std::vector<JobStep> script) {
    std::lock_guard lock(mutex_);
    Job& job = jobs_.at(job_id);
    job.script = std::move(script);
    job.next_step = 0;
}

// Takes no lock itself, because set_job_script does and a second lock on the same thread would
// deadlock. The single step repeats for every later query.
void ScriptedPrinting::set_job_status(std::uint32_t job_id, std::uint32_t status,
                                      std::optional<std::string> text) {
    set_job_script(job_id, {JobStep::with_status(status, std::move(text))});
}

void ScriptedPrinting::mark_printed(std::uint32_t job_id) {
    set_job_status(job_id, p::JOB_STATUS_PRINTED);
}

// The job stays in the map with its counters, so job_queries still works. The failing step also
// hides it from EnumJobs.
void ScriptedPrinting::remove_job(std::uint32_t job_id) {
    set_job_script(job_id, {JobStep::failing(p::ERROR_NOT_FOUND)});
}

void ScriptedPrinting::on_start_page(std::function<void(const PageEvent&)> hook) {
    std::lock_guard lock(mutex_);
    start_page_hook_ = std::move(hook);
}

void ScriptedPrinting::on_end_page(std::function<void(const PageEvent&)> hook) {
    std::lock_guard lock(mutex_);
    end_page_hook_ = std::move(hook);
}

void ScriptedPrinting::on_get_job(std::function<void(const JobQuery&)> hook) {
    std::lock_guard lock(mutex_);
    get_job_hook_ = std::move(hook);
}

// --- Observations -----------------------------------------------------------

int ScriptedPrinting::calls(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    // The map compares with std::less<>, so a string_view is looked up without building a string.
    const auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
}

int ScriptedPrinting::job_queries(std::uint32_t job_id) const {
    std::lock_guard lock(mutex_);
    const auto found = jobs_.find(job_id);
    return found == jobs_.end() ? 0 : found->second.queries;
}

int ScriptedPrinting::cancel_requests(std::uint32_t job_id) const {
    std::lock_guard lock(mutex_);
    const auto found = cancel_requests_.find(job_id);
    return found == cancel_requests_.end() ? 0 : found->second;
}

bool ScriptedPrinting::job_cancelled(std::uint32_t job_id) const {
    std::lock_guard lock(mutex_);
    const auto found = jobs_.find(job_id);
    return found != jobs_.end() && found->second.cancelled;
}

// Returns the flags of every EnumPrinters call in order, including calls that failed.
std::vector<std::uint32_t> ScriptedPrinting::last_enumeration_flags() const {
    std::lock_guard lock(mutex_);
    return enumeration_flags_;
}

std::vector<CapabilityQuery> ScriptedPrinting::capability_queries() const {
    std::lock_guard lock(mutex_);
    return capability_queries_;
}

std::vector<p::DEVMODE> ScriptedPrinting::document_properties_inputs() const {
    std::lock_guard lock(mutex_);
    return document_properties_inputs_;
}

std::vector<std::uint32_t> ScriptedPrinting::document_properties_modes() const {
    std::lock_guard lock(mutex_);
    return document_properties_modes_;
}

// Returns a copy taken under the lock. In a side that is still open, a draw joined from several
// bands shows the means and centre of its first band until settle_bands runs.
std::vector<SpoolDocument> ScriptedPrinting::documents() const {
    std::lock_guard lock(mutex_);
    return documents_;
}

int ScriptedPrinting::open_printer_handles() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(printer_handles_.size());
}

int ScriptedPrinting::open_device_contexts() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(device_contexts_.size());
}

std::vector<std::string> ScriptedPrinting::misuses() const {
    std::lock_guard lock(mutex_);
    return misuses_;
}

// --- Internals (called with the lock held) ------------------------------------

void ScriptedPrinting::count(std::string_view operation) {
    // Operations count themselves before they check anything, so calls that fail or are misused
    // are included.
    const auto found = calls_.find(operation);
    if (found == calls_.end()) {
        calls_.emplace(std::string(operation), 1);
    } else {
        ++found->second;
    }
}

// Throws as well as recording, so helpers can use what they looked up without a further check.
// Rules whose breach should not stop the call append to misuses_ directly instead.
void ScriptedPrinting::misuse(const std::string& description) {
    misuses_.push_back(description);
    throw p::WindowsError(p::ERROR_INVALID_HANDLE, description);
}

// The returned name lives in the handle map: it is valid only while the lock is held and the
// handle stays open.
const std::string& ScriptedPrinting::printer_of(p::PrinterHandle printer) {
    const auto found = printer_handles_.find(static_cast<std::uintptr_t>(printer));
    if (found == printer_handles_.end()) {
        misuse("printer handle not open: " + std::to_string(static_cast<std::uintptr_t>(printer)));
    }
    return found->second;
}

ScriptedPrinting::DcState& ScriptedPrinting::dc_state(p::DeviceContext dc) {
    const auto found = device_contexts_.find(static_cast<std::uintptr_t>(dc));
    if (found == device_contexts_.end()) {
        misuse("device context not open: " + std::to_string(static_cast<std::uintptr_t>(dc)));
    }
    return found->second;
}

// A missing script is an error in the test's set-up and not a Windows failure, hence
// std::out_of_range in place of a WindowsError.
PrinterScript& ScriptedPrinting::script_of(const std::string& printer) {
    const auto found = printers_.find(printer);
    if (found == printers_.end()) {
        throw std::out_of_range("no scripted printer named " + printer);
    }
    return found->second;
}

// The reference must not be kept beyond the lock, since a StartDoc on another device context can
// grow documents_ and move its elements.
SpoolDocument& ScriptedPrinting::open_document(DcState& state, std::string_view operation) {
    if (!state.document) {
        misuse(std::string(operation) + " outside a document");
    }
    return documents_[*state.document];
}

// The device context must have an open document, as the index is dereferenced unchecked; EndDoc
// and AbortDoc test this first. Afterwards the same context can start another document.
void ScriptedPrinting::end_document(DcState& state, DocumentEnd end) {
    documents_[*state.document].end = end;
    state.document.reset();
    state.in_page = false;
}

// Past the end the last step repeats: with two steps, positions 0, 1, 2 and 3 give steps 0, 1, 1
// and 1. An empty script is handled first because size() - 1 would wrap around; it answers status
// 0.
JobStep ScriptedPrinting::current_step(const Job& job) {
    if (job.script.empty()) {
        return JobStep{};
    }
    return job.script[std::min(job.next_step, job.script.size() - 1)];
}

// --- Spooler ----------------------------------------------------------------

std::string ScriptedPrinting::GetDefaultPrinter() {
    std::lock_guard lock(mutex_);
    count("GetDefaultPrinter");
    if (!default_printer_) {
        throw failure(p::ERROR_NOT_FOUND, "GetDefaultPrinter");
    }
    return *default_printer_;
}

std::vector<p::PRINTER_INFO_1> ScriptedPrinting::EnumPrinters(std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    count("EnumPrinters");
    enumeration_flags_.push_back(flags);
    // The flags are recorded even for a failing call but do not filter the list. A scripted error
    // takes precedence over any list.
    if (enumeration_error_) {
        throw failure(*enumeration_error_, "EnumPrinters");
    }
    std::vector<p::PRINTER_INFO_1> entries;
    for (const std::string& name : enumeration_ ? *enumeration_ : added_order_) {
        entries.push_back(p::PRINTER_INFO_1{name, name, ""});
    }
    return entries;
}

p::PrinterHandle ScriptedPrinting::OpenPrinter(const std::string& printer_name) {
    std::lock_guard lock(mutex_);
    count("OpenPrinter");
    const auto found = printers_.find(printer_name);
    if (found == printers_.end()) {
        throw failure(p::ERROR_INVALID_PRINTER_NAME, "OpenPrinter");
    }
    if (found->second.open_error) {
        throw failure(*found->second.open_error, "OpenPrinter");
    }
    // Printer handles and device contexts draw from the same counter, so a handle of one kind is
    // never found in the map of the other and using it there is reported as a misuse.
    const std::uintptr_t handle = next_handle_++;
    printer_handles_.emplace(handle, printer_name);
    return static_cast<p::PrinterHandle>(handle);
}

p::PRINTER_INFO_2 ScriptedPrinting::GetPrinter(p::PrinterHandle printer) {
    std::lock_guard lock(mutex_);
    count("GetPrinter");
    const PrinterScript& script = script_of(printer_of(printer));
    if (script.get_printer_error) {
        throw failure(*script.get_printer_error, "GetPrinter");
    }
    return script.info;
}

void ScriptedPrinting::ClosePrinter(p::PrinterHandle printer) {
    std::lock_guard lock(mutex_);
    count("ClosePrinter");
    // A copy is needed: erasing the handle destroys the string that printer_of refers to, and the
    // name is still used to look up close_error.
    const std::string name = printer_of(printer);
    printer_handles_.erase(static_cast<std::uintptr_t>(printer));
    if (const auto error = script_of(name).close_error) {
        throw failure(*error, "ClosePrinter");
    }
}

int ScriptedPrinting::DeviceCapabilities(const std::string& device, const std::string& port,
                                         std::uint16_t capability,
                                         std::vector<std::string>* paper_names) {
    std::lock_guard lock(mutex_);
    count("DeviceCapabilities");
    // Recorded before the lookup, so queries for unknown printers appear too. Those answer -1 and
    // do not throw.
    capability_queries_.push_back(
        CapabilityQuery{device, port, capability, paper_names != nullptr});
    const auto found = printers_.find(device);
    if (found == printers_.end()) {
        return -1;
    }
    const PrinterScript& script = found->second;
    if (capability == p::DC_PAPERNAMES) {
        if (!script.paper_names) {
            return -1;
        }
        if (paper_names != nullptr) {
            *paper_names = *script.paper_names;
        }
        return static_cast<int>(script.paper_names->size());
    }
    // Every capability other than DC_PAPERNAMES is answered from this map. That includes DC_PAPERS
    // asked for here; the paper_codes list is used only by DevicePaperCodes.
    const auto answer = script.capabilities.find(capability);
    return answer == script.capabilities.end() ? -1 : answer->second;
}

int ScriptedPrinting::DevicePaperCodes(const std::string& device, const std::string& port,
                                       std::vector<std::int16_t>& paper_codes) {
    std::lock_guard lock(mutex_);
    // Counted under the name DeviceCapabilities, so calls() gives one total for both functions.
    count("DeviceCapabilities");
    capability_queries_.push_back(CapabilityQuery{device, port, p::DC_PAPERS, true});
    // The caller's list is emptied before any failure, so old codes cannot be mistaken for an
    // answer when -1 is returned.
    paper_codes.clear();
    const auto found = printers_.find(device);
    if (found == printers_.end() || !found->second.paper_codes) {
        return -1;
    }
    paper_codes = *found->second.paper_codes;
    return static_cast<int>(paper_codes.size());
}

int ScriptedPrinting::DocumentProperties(p::PrinterHandle printer, const std::string& device_name,
                                         p::DEVMODE& devmode, std::uint32_t mode) {
    // Copied out under the lock and called without it, so a merge function can use this object and
    // a slow one does not block other threads.
    std::function<void(p::DEVMODE&)> merge;
    {
        std::lock_guard lock(mutex_);
        count("DocumentProperties");
        const std::string& name = printer_of(printer);
        // A mismatch is only recorded. The call carries on with the printer that the handle
        // belongs to.
        if (device_name != name) {
            misuses_.push_back("DocumentProperties for " + device_name + " on a handle of " + name);
        }
        document_properties_inputs_.push_back(devmode);
        document_properties_modes_.push_back(mode);
        const PrinterScript& script = script_of(name);
        // Any other result returns before the merge, leaving the caller's DEVMODE as it was.
        if (script.document_properties_result != p::IDOK) {
            return script.document_properties_result;
        }
        merge = script.driver_merge;
    }
    if (merge) {
        merge(devmode);
    }
    return p::IDOK;
}

p::JOB_INFO_1 ScriptedPrinting::GetJob(p::PrinterHandle printer, std::uint32_t job_id) {
    JobQuery query;
    std::function<void(const JobQuery&)> hook;
    {
        std::lock_guard lock(mutex_);
        count("GetJob");
        // The handle is checked before the hook runs. The printer name is copied because the
        // handle may be closed while the lock is released.
        query = JobQuery{printer_of(printer), job_id};
        hook = get_job_hook_;
    }
    if (hook) {
        hook(query);
    }
    // The job is looked up only after the hook, so a hook that calls mark_printed or remove_job
    // changes the answer to this very query.
    std::lock_guard lock(mutex_);
    const auto found = jobs_.find(job_id);
    if (found == jobs_.end() || found->second.printer != query.printer) {
        throw failure(p::ERROR_INVALID_PARAMETER, "GetJob");
    }
    Job& job = found->second;
    ++job.queries;
    // Cancellation comes before the script and uses up no step, though the query is still counted.
    if (job.cancelled) {
        throw failure(script_of(query.printer).cancelled_job_error, "GetJob");
    }
    const JobStep step = current_step(job);
    ++job.next_step;
    if (step.error) {
        throw failure(*step.error, "GetJob");
    }
    p::JOB_INFO_1 info;
    info.JobId = job_id;
    info.pPrinterName = job.printer;
    info.pDocument = job.document;
    info.pStatus = step.text;
    info.Status = step.status;
    return info;
}

bool ScriptedPrinting::SetJob(p::PrinterHandle printer, std::uint32_t job_id,
                              std::uint32_t command) {
    std::lock_guard lock(mutex_);
    count("SetJob");
    const std::string& name = printer_of(printer);
    const auto found = jobs_.find(job_id);
    const bool known = found != jobs_.end() && found->second.printer == name;
    if (command != p::JOB_CONTROL_CANCEL) {
        return known;
    }
    // Counted before the job is checked, so requests for unknown jobs and refused ones show up in
    // cancel_requests.
    ++cancel_requests_[job_id];
    if (!known || !script_of(name).accepts_cancel) {
        return false;
    }
    found->second.cancelled = true;
    return true;
}

// Looks at each job's current step without advancing it or counting a query, so listing the queue
// does not change what GetJob answers next.
std::vector<p::JOB_INFO_1> ScriptedPrinting::EnumJobs(p::PrinterHandle printer) {
    std::lock_guard lock(mutex_);
    count("EnumJobs");
    const std::string& name = printer_of(printer);
    std::vector<p::JOB_INFO_1> queue;
    for (const auto& [job_id, job] : jobs_) {
        const JobStep step = current_step(job);
        if (job.printer != name || job.cancelled || step.error) {
            continue;
        }
        p::JOB_INFO_1 info;
        info.JobId = job_id;
        info.pPrinterName = job.printer;
        info.pDocument = job.document;
        info.pStatus = step.text;
        info.Status = step.status;
        queue.push_back(std::move(info));
    }
    return queue;
}

// --- GDI --------------------------------------------------------------------

p::DeviceContext ScriptedPrinting::CreateDC(const std::string& driver, const std::string& device,
                                            const p::DEVMODE& devmode) {
    std::lock_guard lock(mutex_);
    count("CreateDC");
    const auto found = printers_.find(device);
    if (found == printers_.end()) {
        throw failure(p::ERROR_INVALID_PRINTER_NAME, "CreateDC");
    }
    if (found->second.create_dc_error) {
        throw failure(*found->second.create_dc_error, "CreateDC");
    }
    DcState state;
    state.printer = device;
    state.devmode = devmode;
    state.driver = driver;
    const std::uintptr_t handle = next_handle_++;
    device_contexts_.emplace(handle, std::move(state));
    return static_cast<p::DeviceContext>(handle);
}

int ScriptedPrinting::StartDoc(p::DeviceContext dc, const std::string& document_name) {
    std::lock_guard lock(mutex_);
    count("StartDoc");
    DcState& state = dc_state(dc);
    if (state.document) {
        misuse("StartDoc while a document is open");
    }
    const PrinterScript& script = script_of(state.printer);
    if (script.start_doc_error) {
        throw failure(*script.start_doc_error, "StartDoc");
    }
    // A scripted number leaves the counter untouched. With start_doc_job at 0 the document is
    // still recorded, with job_id 0, but no job exists for GetJob to find.
    const int job_id =
        script.start_doc_job ? *script.start_doc_job : static_cast<int>(next_job_id_++);
    if (job_id > 0) {
        Job job;
        job.printer = state.printer;
        job.script = script.new_job_script;
        job.document = document_name;
        jobs_[static_cast<std::uint32_t>(job_id)] = std::move(job);
    }
    SpoolDocument document;
    document.printer = state.printer;
    document.title = document_name;
    document.job_id = job_id;
    document.driver = state.driver;
    document.devmode = state.devmode;
    documents_.push_back(std::move(document));
    // An index stays valid when documents_ grows for another device context; a pointer would not.
    state.document = documents_.size() - 1;
    state.sides = 0;
    return job_id;
}

void ScriptedPrinting::StartPage(p::DeviceContext dc) {
    PageEvent event;
    std::function<void(const PageEvent&)> hook;
    {
        std::lock_guard lock(mutex_);
        count("StartPage");
        dc_state(dc).bands.clear();
        DcState& state = dc_state(dc);
        SpoolDocument& document = open_document(state, "StartPage");
        if (state.in_page) {
            misuse("StartPage inside a page");
        }
        const int side = state.sides + 1;
        // Fails before the side is recorded or counted. With the value 2, the first side succeeds,
        // the second call fails, and a retry fails again because it is still side 2.
        if (script_of(state.printer).fail_start_page_at == side) {
            throw failure(p::ERROR_GEN_FAILURE, "StartPage");
        }
        state.sides = side;
        state.in_page = true;
        document.sides.emplace_back();
        event = PageEvent{state.printer, document.job_id, side};
        hook = start_page_hook_;
    }
    if (hook) {
        hook(event);
    }
}

void ScriptedPrinting::EndPage(p::DeviceContext dc) {
    PageEvent event;
    std::function<void(const PageEvent&)> hook;
    {
        std::lock_guard lock(mutex_);
        count("EndPage");
        DcState& state = dc_state(dc);
        SpoolDocument& document = open_document(state, "EndPage");
        if (!state.in_page) {
            misuse("EndPage outside a page");
        }
        // The page is closed and its bands are settled before the scripted failure. A failing
        // EndPage therefore leaves a side with final fingerprints but ended still false, and its
        // hook does not run.
        state.in_page = false;
        settle_bands(state, document.sides.back());
        if (script_of(state.printer).fail_end_page_at == state.sides) {
            throw failure(p::ERROR_GEN_FAILURE, "EndPage");
        }
        document.sides.back().ended = true;
        event = PageEvent{state.printer, document.job_id, state.sides};
        hook = end_page_hook_;
    }
    if (hook) {
        hook(event);
    }
}

void ScriptedPrinting::EndDoc(p::DeviceContext dc) {
    std::lock_guard lock(mutex_);
    count("EndDoc");
    DcState& state = dc_state(dc);
    open_document(state, "EndDoc");
    if (state.in_page) {
        misuses_.push_back("EndDoc inside a page");
    }
    // A scripted failure leaves the document open, so the caller can still call AbortDoc on it.
    if (const auto error = script_of(state.printer).end_doc_error) {
        throw failure(*error, "EndDoc");
    }
    end_document(state, DocumentEnd::ended);
}

void ScriptedPrinting::AbortDoc(p::DeviceContext dc) {
    std::lock_guard lock(mutex_);
    count("AbortDoc");
    DcState& state = dc_state(dc);
    if (!state.document) {
        // Windows refuses to abort a document that was never started.
        throw failure(p::ERROR_GEN_FAILURE, "AbortDoc");
    }
    // The document is marked aborted before the scripted error is thrown, so a failing AbortDoc
    // still closes it.
    end_document(state, DocumentEnd::aborted);
    if (const auto error = script_of(state.printer).abort_doc_error) {
        throw failure(*error, "AbortDoc");
    }
}

int ScriptedPrinting::GetDeviceCaps(p::DeviceContext dc, int index) {
    std::lock_guard lock(mutex_);
    count("GetDeviceCaps");
    DcState& state = dc_state(dc);
    const PrinterScript& script = script_of(state.printer);
    switch (index) {
    case p::HORZRES:
        return script.horzres;
    case p::VERTRES:
        return script.vertres;
    case p::LOGPIXELSX: {
        if (script.logpixelsx.empty()) {
            return 0;
        }
        // Each device context keeps its own read count. With the values 150 and 300, successive
        // reads give 150, 300, 300. The empty list is handled above because size() - 1 would wrap
        // around.
        const std::size_t read = std::min(state.logpixelsx_reads++, script.logpixelsx.size() - 1);
        return script.logpixelsx[read];
    }
    default:
        return 0;
    }
}

namespace {

// Whether `next` continues `last`: the rows just below it, or the columns
// just left of it, of the same span and channels.
bool continues(const Draw& last, const Draw& next) {
    if (last.channels != next.channels) {
        return false;
    }
    // After a draw at y = 0 of height 50, a band at y = 50 with the same x and width continues it;
    // the heights may differ.
    const bool below =
        next.x == last.x && next.width == last.width && next.y == last.y + last.height;
    // After a draw at x = 100, a band of width 100 at x = 0 continues it, since 0 + 100 meets its
    // left edge.
    const bool left =
        next.y == last.y && next.height == last.height && next.x + next.width == last.x;
    return below || left;
}

} // namespace

// Puts the kept bands together and fingerprints the result, because the centre row and its detail
// cannot be derived from the fingerprints of separate bands. A single band needs no work: its
// fingerprint was taken when it was drawn. It acts on the side's last draw, so it must run before
// another draw is added.
void ScriptedPrinting::settle_bands(DcState& state, Side& side) {
    if (state.bands.size() > 1 && !side.draws.empty()) {
        Draw& draw = side.draws.back();
        const auto channels = static_cast<std::size_t>(draw.channels);
        const std::size_t stride = static_cast<std::size_t>(draw.width) * channels;
        std::vector<std::uint8_t> whole(stride * static_cast<std::size_t>(draw.height));
        for (const DcState::Band& band : state.bands) {
            const std::size_t row = static_cast<std::size_t>(band.width) * channels;
            for (int y = 0; y < band.height; ++y) {
                // Positions are relative to the corner of the joined draw. In a one-channel draw
                // 100 wide starting at y = 0, a band at y = 50 starts at byte 50 * 100 = 5000.
                std::memcpy(whole.data() + static_cast<std::size_t>(band.y - draw.y + y) * stride +
                                static_cast<std::size_t>(band.x - draw.x) * channels,
                            band.samples.data() + static_cast<std::size_t>(y) * row, row);
            }
        }
        p::BitmapView view;
        view.width = draw.width;
        view.height = draw.height;
        view.channels = draw.channels;
        view.stride = stride;
        view.samples = whole.data();
        draw.fingerprint = fingerprint_of(view);
    }
    state.bands.clear();
}

void ScriptedPrinting::StretchDIBits(p::DeviceContext dc, int x, int y, int width, int height,
                                     const p::BitmapView& bitmap) {
    {
        std::lock_guard lock(mutex_);
        count("StretchDIBits");
        // Checked before the handle and page state, and reported as ERROR_INVALID_PARAMETER where
        // misuse() would give ERROR_INVALID_HANDLE.
        if (!well_formed(bitmap)) {
            misuses_.push_back("StretchDIBits with a malformed bitmap");
            throw failure(p::ERROR_INVALID_PARAMETER, "StretchDIBits");
        }
    }
    // The pixels are summarised and kept without the lock: they can be large.
    Draw draw;
    draw.x = x;
    draw.y = y;
    draw.width = width;
    draw.height = height;
    draw.bitmap_width = bitmap.width;
    draw.bitmap_height = bitmap.height;
    draw.channels = bitmap.channels;
    draw.fingerprint = fingerprint_of(bitmap);
    DcState::Band band{x, y, bitmap.width, bitmap.height, bitmap.channels, {}};
    const std::size_t row =
        static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.channels);
    band.samples.resize(row * static_cast<std::size_t>(bitmap.height));
    // Copied row by row to leave out the padding. The caller's pixels are not referred to once the
    // call returns.
    for (int line = 0; line < bitmap.height; ++line) {
        std::memcpy(band.samples.data() + static_cast<std::size_t>(line) * row,
                    bitmap.samples + static_cast<std::size_t>(line) * bitmap.stride, row);
    }

    std::lock_guard lock(mutex_);
    // The context is looked up only now: while the lock was released another thread may have ended
    // the page or deleted the context.
    DcState& state = dc_state(dc);
    SpoolDocument& document = open_document(state, "StretchDIBits");
    if (!state.in_page) {
        misuse("StretchDIBits outside a page");
    }
    // Recorded without failing; the draw is kept, but such a band is not joined to the one before
    // it.
    if (width != bitmap.width || height != bitmap.height) {
        misuses_.push_back("StretchDIBits into a rectangle of another size than the bitmap");
    }
    Side& side = document.sides.back();
    if (!side.draws.empty() && !state.bands.empty() && width == bitmap.width &&
        height == bitmap.height && continues(side.draws.back(), draw)) {
        Draw& last = side.draws.back();
        // Must be worked out before last.x is moved below, after which the comparison would no
        // longer show a step to the left.
        const Draw::BandsGo way = draw.x < last.x ? Draw::BandsGo::left : Draw::BandsGo::down;
        const int left = std::min(last.x, draw.x);
        const int top = std::min(last.y, draw.y);
        // The joined rectangle covers both. With the last draw at x = 100 and the new one at x =
        // 0, each 100 wide, left is 0 and the width is max(200, 100) - 0 = 200. The old origin is
        // needed for this, so x and y are assigned afterwards.
        last.width = std::max(last.x + last.width, draw.x + draw.width) - left;
        last.height = std::max(last.y + last.height, draw.y + draw.height) - top;
        last.x = left;
        last.y = top;
        last.bitmap_width = last.width;
        last.bitmap_height = last.height;
        last.fingerprint.grey = last.fingerprint.grey && draw.fingerprint.grey;
        // The second band sets the direction, so only a third or later one can change it. The
        // change is recorded and the band still joins.
        if (last.bands > 1 && last.bands_go != way) {
            misuses_.push_back("StretchDIBits bands of one page changed direction");
        }
        last.bands_go = way;
        ++last.bands;
        state.bands.push_back(std::move(band));
        return;
    }
    // The previous draw is finished first, because settle_bands takes the last draw of the side
    // and clears the bands. Adding the new draw earlier would give it the old draw's pixels.
    settle_bands(state, side);
    side.draws.push_back(draw);
    state.bands.push_back(std::move(band));
}

void ScriptedPrinting::DeleteDC(p::DeviceContext dc) {
    std::lock_guard lock(mutex_);
    count("DeleteDC");
    const DcState& state = dc_state(dc);
    // The document keeps DocumentEnd::open, so a test can also see from documents() that it was
    // never finished.
    if (state.document) {
        misuses_.push_back("DeleteDC with a document still open");
    }
    // Read before the erase, which destroys the state that holds the printer name. The error is
    // thrown last, so the context is released either way.
    const std::optional<std::uint32_t> error = script_of(state.printer).delete_dc_error;
    device_contexts_.erase(static_cast<std::uintptr_t>(dc));
    if (error) {
        throw failure(*error, "DeleteDC");
    }
}

} // namespace orvik::testing
