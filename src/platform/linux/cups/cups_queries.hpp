// The spooler operations of the CUPS printing layer that ask the server
// about queues and jobs. Each call opens its own connection; nothing is kept
// between calls. Failures are WindowsError, except where the operation has
// its own failure value (noted below).
#pragma once

#include "platform/windows_printing.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvik::platform::cups {

// CUPS-Get-Printers, in the server's order.
std::vector<PRINTER_INFO_1> enum_printers();
// CUPS-Get-Default; throws when the server has no default queue.
std::string default_printer();
// Throws WindowsError (ERROR_INVALID_PRINTER_NAME for an unknown queue)
// unless the server knows `queue`.
void check_queue(const std::string& queue);
PRINTER_INFO_2 printer_info(const std::string& queue);
// -1 when the queue cannot be read or `capability` is not one of ours.
int device_capabilities(const std::string& queue, std::uint16_t capability,
                        std::vector<std::string>* paper_names);
// DC_PAPERS: the Windows paper code of each medium of media-supported, in
// its order, 0 for a medium without one; -1 when the query failed.
int device_paper_codes(const std::string& queue, std::vector<std::int16_t>& paper_codes);
// IDOK, or -1 when the queue cannot be read.
int document_properties(const std::string& queue, DEVMODE& devmode, std::uint32_t mode);

JOB_INFO_1 get_job(const std::string& queue, std::uint32_t job_id);
// False when the server refused or could not be asked.
bool cancel_job(const std::string& queue, std::uint32_t job_id);
std::vector<JOB_INFO_1> enum_jobs(const std::string& queue);

} // namespace orvik::platform::cups
