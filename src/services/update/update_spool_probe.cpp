// The update mode's look at the print queues: every queue, every job,
// whichever program submitted it.
#include "services/printing/printer_handles.hpp"
#include "services/update/update_helper.hpp"

namespace orvik {

namespace {

namespace p = platform;

constexpr std::uint32_t JOB_STATUS_DELETED = 0x100;
constexpr std::uint32_t FINISHED_MASK =
    p::JOB_STATUS_PRINTED | p::JOB_STATUS_COMPLETE | JOB_STATUS_DELETED; // 0x1180

bool queue_has_unfinished_job(p::WindowsPrinting& printing, const std::string& name) {
    OpenedPrinter printer(printing, name);
    bool pending = false;
    // An absent job count is read as 0, so the queue counts as empty and its jobs are not listed.
    if (printing.GetPrinter(printer.get()).cJobs.value_or(0) > 0) {
        for (const p::JOB_INFO_1& job : printing.EnumJobs(printer.get())) {
            // One finished bit is enough: a status of 0x90 masked with 0x1180 leaves 0x80, so that
            // job is passed over. An absent status is read as 0 and counts as unfinished.
            if ((job.Status.value_or(0) & FINISHED_MASK) == 0) {
                pending = true;
                break;
            }
        }
    }
    printer.close();
    return pending;
}

} // namespace

bool windows_work_pending(p::WindowsPrinting& printing) {
    for (const p::PRINTER_INFO_1& info :
         printing.EnumPrinters(p::PRINTER_ENUM_LOCAL | p::PRINTER_ENUM_CONNECTIONS)) {
        // The first busy queue settles the answer, so the queues after it are not opened.
        if (queue_has_unfinished_job(printing, info.pName)) {
            return true;
        }
    }
    return false;
}

} // namespace orvik
