// The values of the CUPS printing layer's mapping: paper codes and names,
// printer and job status bits, the DEVMODE made from a queue's defaults and
// the driver's merge of a requested DEVMODE. The table these implement is at
// the top of cups_printing.cpp.
#pragma once

#include "platform/linux/cups/cups_attributes.hpp"
#include "platform/windows_printing.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace orvik::platform::cups {

// The PWG media keyword of a Windows paper code (A3, A4, A5, A6, Letter).
std::optional<std::string> media_for_paper(std::int16_t paper_code);
// The Windows paper code of a PWG media keyword; 0 for any other medium.
std::int16_t paper_for_media(const std::string& media);
// "A4" for iso_a4_210x297mm and so on; any other keyword as itself.
std::string paper_name(const std::string& media);

// PRINTER_INFO_2 Status of a queue.
std::uint32_t printer_status(const QueueAttributes& queue);

// JOB_INFO_1 Status and pStatus of a job that the server still shows; the
// queue is only read for pending and processing jobs. Canceled jobs have no
// status (the caller reports them as gone).
struct JobStatus {
    std::uint32_t status = 0;
    std::optional<std::string> text;
};
std::optional<JobStatus> job_status(const JobAttributes& job, const QueueAttributes& queue);
// Whether job_status reads the queue for this job.
bool status_needs_queue(const JobAttributes& job);

// The DEVMODE of a queue's defaults.
DEVMODE default_devmode(const QueueAttributes& queue);

// The driver's merge: every requested value the queue does not support is
// replaced by the queue's default.
void merge_devmode(const QueueAttributes& queue, DEVMODE& devmode);

// What a device context prints with, read from its DEVMODE (the queue's
// defaults stand in for fields the DEVMODE does not set).
struct PrintTicket {
    std::string media;
    std::string sides = "one-sided";
    bool color = true;
    bool landscape = false;
};
PrintTicket ticket_for(const QueueAttributes& queue, const DEVMODE& devmode);

} // namespace orvik::platform::cups
