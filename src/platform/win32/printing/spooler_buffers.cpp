#include "platform/win32/printing/spooler_buffers.hpp"

namespace orvik::platform::win32::printing {

JOB_INFO_1 job_of(const JOB_INFO_1W& job) {
    JOB_INFO_1 copy;
    copy.JobId = job.JobId;
    copy.pPrinterName = optional_text(job.pPrinterName);
    copy.pDocument = optional_text(job.pDocument);
    copy.pStatus = optional_text(job.pStatus);
    copy.Status = job.Status;
    return copy;
}

} // namespace orvik::platform::win32::printing
