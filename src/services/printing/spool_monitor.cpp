// Following one spooler job until the spooler reports it printed or
// complete, it leaves the queue, a problem needs a person, the user cancels,
// or the time limit passes; and cancelling a spooler job.
#include "common/logging.hpp"
#include "services/printing/printer_handles.hpp"
#include "services/printing/printer_service.hpp"
#include "services/queue/cancel_signal.hpp"
#include "services/queue/spool_outcomes.hpp"

#include <algorithm>
#include <limits>

namespace orvik {

namespace {

using namespace platform;

// The pause after the first look at a job, seconds; pauses then double up
// to the poll interval, which is never shorter than MIN_POLL_INTERVAL.
constexpr double FIRST_PAUSE = 0.0125;
constexpr double MIN_POLL_INTERVAL = 0.05;
constexpr std::uint32_t DONE_MASK = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
constexpr std::uint32_t PROBLEM_MASK = JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT |
                                       JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_USER_INTERVENTION;

constexpr const char* NO_NUMBER =
    "اترسل الملف إلى Windows، لكن رقم المتابعة غير متاح؛ راجع الطابور قبل إعادة الطباعة";
constexpr const char* QUEUE_NOT_OPENED = "تم إرسال الملف؛ تعذر فتح طابور الطابعة للمتابعة";
constexpr const char* STATUS_UNKNOWN = "تم إرسال الملف؛ تعذر تأكيد حالته في طابور Windows";
constexpr const char* TIMED_OUT =
    "تم إرسال الملف؛ انتهت مهلة المتابعة. راجع طابور الطابعة قبل إعادة الطباعة";
constexpr const char* PRINTER_PROBLEM = "أبلغت الطابعة عن مشكلة تحتاج تدخلاً";
constexpr const char* CANCELLED_IN_QUEUE = "تم إلغاء مهمة الطباعة من طابور Windows";

const Logger& printer_log() {
    static const Logger logger("services.printer_service");
    return logger;
}

// The spooler's number for a stored job number; nullopt when there is none.
std::optional<std::uint32_t> spooler_number(std::optional<std::int64_t> job_id) {
    if (!job_id || *job_id <= 0 || *job_id > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*job_id);
}

} // namespace

void PrinterService::wait_for_spool_job(const std::string& printer_name,
                                        std::optional<std::int64_t> job_id,
                                        const CancelSignal* cancel_event, double timeout,
                                        double poll_interval) const {
    const auto number = spooler_number(job_id);
    if (!number) {
        throw SpoolMonitoringUnavailable(NO_NUMBER);
    }
    WindowsPrinting& api = modules_();
    PrinterHandle handle{};
    try {
        handle = api.OpenPrinter(printer_name);
    } catch (...) {
        throw SpoolMonitoringUnavailable(QUEUE_NOT_OPENED);
    }

    std::exception_ptr outcome;
    try {
        const auto deadline =
            clock_.now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::duration<double>(std::max(1.0, timeout)));
        // The first looks come quickly, as a small job is often done within
        // a fraction of a second; the pause then doubles up to poll_interval.
        const std::chrono::duration<double> longest(std::max(MIN_POLL_INTERVAL, poll_interval));
        std::chrono::duration<double> pause(FIRST_PAUSE);
        bool done = false;
        while (!done && clock_.now() < deadline) {
            if (cancel_event && cancel_event->is_abandoned()) {
                throw WorkAbandoned();
            }
            if (cancel_event && cancel_event->is_set()) {
                cancel_spool_job(printer_name, job_id);
                throw PrintCancelled(CANCELLED_IN_QUEUE);
            }
            JOB_INFO_1 job;
            try {
                job = api.GetJob(handle, *number);
            } catch (const WindowsError& error) {
                if (error.code() == ERROR_INVALID_PARAMETER || error.code() == ERROR_NOT_FOUND) {
                    // No longer in the queue: done, unless a cancel that came
                    // during the query is what removed it.
                    if (cancel_event && cancel_event->is_set()) {
                        throw PrintCancelled(CANCELLED_IN_QUEUE);
                    }
                    done = true;
                    continue;
                }
                throw SpoolMonitoringUnavailable(STATUS_UNKNOWN);
            } catch (const std::exception&) {
                throw SpoolMonitoringUnavailable(STATUS_UNKNOWN);
            }
            const std::uint32_t status = job.Status.value_or(0);
            if ((status & DONE_MASK) != 0) {
                done = true;
                continue;
            }
            if ((status & PROBLEM_MASK) != 0) {
                const std::string text = job.pStatus.value_or("");
                throw SpoolNeedsAttention(text.empty() ? PRINTER_PROBLEM : text);
            }
            clock_.sleep(pause);
            pause = std::min(longest, pause * 2);
        }
        if (!done) {
            throw SpoolMonitoringUnavailable(TIMED_OUT);
        }
    } catch (...) {
        outcome = std::current_exception();
    }

    try {
        api.ClosePrinter(handle);
    } catch (const std::exception& error) {
        printer_log().warning(std::string("Unable to close spool monitor handle: ") + error.what());
    }
    if (outcome) {
        std::rethrow_exception(outcome);
    }
}

bool PrinterService::cancel_spool_job(const std::string& printer_name,
                                      std::optional<std::int64_t> job_id) const {
    const auto number = spooler_number(job_id);
    if (!number) {
        return false;
    }
    WindowsPrinting& api = modules_();
    OpenedPrinter printer(api, printer_name);
    bool accepted = false;
    try {
        accepted = api.SetJob(printer.get(), *number, JOB_CONTROL_CANCEL);
    } catch (...) {
        accepted = false;
    }
    return accepted;
}

} // namespace orvik
