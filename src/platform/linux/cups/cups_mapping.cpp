/*
 * Translates between Windows printing values and the attributes of CUPS queues and jobs, without
 * calling the server. PAPERS is the one table behind the conversions between paper codes, media
 * keywords and form names. select_media writes a medium into a DEVMODE in three places and
 * requested_media reads them back in a fixed order, so the two have to change together;
 * default_devmode and merge_devmode write through the first, merge_devmode and ticket_for read
 * through the second. Printer and job status share classify, but fold its reasons into different
 * bits.
 */
#include "platform/linux/cups/cups_mapping.hpp"

#include <array>
#include <string_view>

namespace orvik::platform::cups {

namespace {

struct Paper {
    std::int16_t code;
    std::string_view media;
    std::string_view name;
};

// The lookups take the first match, so codes, keywords and names each have to stay unique. A new
// row is picked up by all of them.
constexpr std::array<Paper, 5> PAPERS = {{
    {DMPAPER_A3, "iso_a3_297x420mm", "A3"},
    {DMPAPER_A4, "iso_a4_210x297mm", "A4"},
    {DMPAPER_A5, "iso_a5_148x210mm", "A5"},
    {DMPAPER_A6, "iso_a6_105x148mm", "A6"},
    {DMPAPER_LETTER, "na_letter_8.5x11in", "Letter"},
}};

constexpr int IPP_LANDSCAPE = 4;
constexpr int IPP_REVERSE_LANDSCAPE = 5;

// substr stops at the end of a shorter text, which then compares unequal, so no length check is
// needed here.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The length check has to come first: for a shorter text the subtraction would wrap around and
// substr would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Reason families the status bits tell apart.
enum class Reason { none, media_empty, media_jam, offline, other_error };

// Reasons may carry a severity suffix, so families are matched by prefix: "media-empty-warning" is
// media_empty. The prefixes are tested before the suffix so that "media-jam-error" stays media_jam
// instead of becoming other_error; "toner-low-warning" matches nothing and is none.
Reason classify(std::string_view reason) {
    if (starts_with(reason, "media-empty")) {
        return Reason::media_empty;
    }
    if (starts_with(reason, "media-jam")) {
        return Reason::media_jam;
    }
    if (starts_with(reason, "offline")) {
        return Reason::offline;
    }
    return ends_with(reason, "-error") ? Reason::other_error : Reason::none;
}

// An unknown duplex value gives an empty string, which merge_devmode and ticket_for take as a sign
// to use the queue's default.
std::string sides_for_duplex(std::int16_t duplex) {
    switch (duplex) {
    case DMDUP_SIMPLEX:
        return "one-sided";
    case DMDUP_VERTICAL:
        return "two-sided-long-edge";
    case DMDUP_HORIZONTAL:
        return "two-sided-short-edge";
    default:
        return {};
    }
}

// Anything but the two two-sided keywords, an empty string included, counts as simplex.
std::int16_t duplex_for_sides(const std::string& sides) {
    if (sides == "two-sided-long-edge") {
        return DMDUP_VERTICAL;
    }
    return sides == "two-sided-short-edge" ? DMDUP_HORIZONTAL : DMDUP_SIMPLEX;
}

std::int16_t default_color(const QueueAttributes& queue) {
    const bool color_mode =
        queue.color_mode_default == "color" || queue.color_mode_default == "auto";
    return queue.color_supported && color_mode ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
}

std::int16_t default_orientation(const QueueAttributes& queue) {
    const bool landscape = queue.orientation_default == IPP_LANDSCAPE ||
                           queue.orientation_default == IPP_REVERSE_LANDSCAPE;
    return landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
}

// The medium a DEVMODE asks for: the paper code when DM_PAPERSIZE is set
// (empty for a code without a PWG medium), else the form name when
// DM_FORMNAME is set, else the medium kept in the driver part; empty when it
// names none.
std::string requested_media(const DEVMODE& devmode) {
    // A set DM_PAPERSIZE decides alone: with a code that is not in PAPERS the result is empty,
    // even if dmFormName says "A4".
    if ((devmode.dmFields & DM_PAPERSIZE) != 0) {
        return media_for_paper(devmode.dmPaperSize).value_or("");
    }
    if ((devmode.dmFields & DM_FORMNAME) != 0 && !devmode.dmFormName.empty()) {
        for (const Paper& paper : PAPERS) {
            if (devmode.dmFormName == paper.name) {
                return std::string(paper.media);
            }
        }
        // A name outside the table is taken as a media keyword. This undoes paper_name, which
        // returns an unknown keyword unchanged.
        return devmode.dmFormName;
    }
    return std::string(devmode.driver.begin(), devmode.driver.end());
}

// Selects `media` in every field that names a medium; the driver part keeps
// the keyword itself, so that a medium without a Windows code survives.
void select_media(DEVMODE& devmode, const std::string& media) {
    const std::int16_t code = paper_for_media(media);
    devmode.dmPaperSize = code;
    if (code != 0) {
        devmode.dmFields |= DM_PAPERSIZE;
    } else {
        // The bit has to go when there is no code. requested_media looks at the paper code first,
        // so a leftover bit with code 0 would hide the form name and the driver part.
        devmode.dmFields &= ~DM_PAPERSIZE;
    }
    devmode.dmFormName = media.empty() ? std::string() : paper_name(media);
    if (!media.empty()) {
        devmode.dmFields |= DM_FORMNAME;
    }
    devmode.driver.assign(media.begin(), media.end());
}

} // namespace

std::optional<std::string> media_for_paper(std::int16_t paper_code) {
    for (const Paper& paper : PAPERS) {
        if (paper.code == paper_code) {
            return std::string(paper.media);
        }
    }
    return std::nullopt;
}

std::int16_t paper_for_media(const std::string& media) {
    for (const Paper& paper : PAPERS) {
        if (paper.media == media) {
            return paper.code;
        }
    }
    return 0;
}

std::string paper_name(const std::string& media) {
    for (const Paper& paper : PAPERS) {
        if (paper.media == media) {
            return std::string(paper.name);
        }
    }
    return media;
}

// Reasons count only for a stopped queue, so an idle queue that reports media-empty still gives 0.
// A stopped queue has the paused bit in any case: with "media-empty-error" and "offline-report" it
// gives PAUSED, PAPER_OUT and OFFLINE together.
std::uint32_t printer_status(const QueueAttributes& queue) {
    switch (queue.state) {
    case IPP_PSTATE_IDLE:
        return 0;
    case IPP_PSTATE_PROCESSING:
        return PRINTER_STATUS_PRINTING;
    case IPP_PSTATE_STOPPED:
        break;
    }
    std::uint32_t status = PRINTER_STATUS_PAUSED;
    for (const std::string& reason : queue.state_reasons) {
        switch (classify(reason)) {
        case Reason::media_empty:
            status |= PRINTER_STATUS_PAPER_OUT;
            break;
        case Reason::media_jam:
            status |= PRINTER_STATUS_PAPER_JAM;
            break;
        case Reason::offline:
            status |= PRINTER_STATUS_OFFLINE;
            break;
        case Reason::other_error:
            status |= PRINTER_STATUS_ERROR;
            break;
        case Reason::none:
            break;
        }
    }
    return status;
}

// These have to be the states that leave the first switch in job_status by break. For the others
// job_status returns before it touches the queue.
bool status_needs_queue(const JobAttributes& job) {
    return job.state == IPP_JSTATE_PENDING || job.state == IPP_JSTATE_PROCESSING ||
           job.state == IPP_JSTATE_STOPPED;
}

std::optional<JobStatus> job_status(const JobAttributes& job, const QueueAttributes& queue) {
    JobStatus result;
    switch (job.state) {
    case IPP_JSTATE_COMPLETED:
        result.status = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
        return result;
    case IPP_JSTATE_CANCELED:
        return std::nullopt;
    case IPP_JSTATE_ABORTED:
        result.status = JOB_STATUS_ERROR;
        if (!job.state_message.empty()) {
            result.text = job.state_message;
        }
        return result;
    case IPP_JSTATE_HELD:
        result.status = JOB_STATUS_PAUSED;
        return result;
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED:
        break;
    }
    // The queue's message is passed on for a running queue too, where the status stays 0.
    if (!queue.state_message.empty()) {
        result.text = queue.state_message;
    }
    if (queue.state != IPP_PSTATE_STOPPED) {
        return result;
    }
    for (const std::string& reason : queue.state_reasons) {
        switch (classify(reason)) {
        case Reason::media_empty:
            result.status |= JOB_STATUS_PAPEROUT;
            break;
        case Reason::offline:
            result.status |= JOB_STATUS_OFFLINE;
            break;
        // A jam shares the error bit with other errors here, while printer_status reports it with
        // a bit of its own.
        case Reason::media_jam:
        case Reason::other_error:
            result.status |= JOB_STATUS_ERROR;
            break;
        case Reason::none:
            break;
        }
    }
    // Without a recognised reason the job would look as if it were merely waiting, so a stopped
    // queue shows as paused.
    if (result.status == 0) {
        result.status = JOB_STATUS_PAUSED;
    }
    return result;
}

DEVMODE default_devmode(const QueueAttributes& queue) {
    DEVMODE devmode;
    // This assignment replaces the whole mask, so it has to come before select_media, which adds
    // or clears the bits for the medium.
    devmode.dmFields = DM_ORIENTATION | DM_COPIES | DM_SCALE | DM_COLOR | DM_DUPLEX;
    devmode.dmOrientation = default_orientation(queue);
    devmode.dmCopies = 1;
    devmode.dmScale = 100;
    devmode.dmColor = default_color(queue);
    devmode.dmDuplex = duplex_for_sides(queue.sides_default);
    select_media(devmode, queue.media_default);
    return devmode;
}

// Works in place and handles medium, duplex, colour and orientation one by one; copies and scale
// are left as the caller set them. Replaced values also get their dmFields bit, so that ticket_for
// reads them instead of falling back again.
void merge_devmode(const QueueAttributes& queue, DEVMODE& devmode) {
    const std::string media = requested_media(devmode);
    select_media(devmode,
                 !media.empty() && queue.supports_media(media) ? media : queue.media_default);

    const std::string sides =
        (devmode.dmFields & DM_DUPLEX) != 0 ? sides_for_duplex(devmode.dmDuplex) : std::string();
    // One-sided is accepted without asking the queue. An unset field and an unknown duplex value
    // both arrive here as an empty string.
    if (sides.empty() || (sides != "one-sided" && !queue.supports_sides(sides))) {
        devmode.dmDuplex = duplex_for_sides(queue.sides_default);
        devmode.dmFields |= DM_DUPLEX;
    }

    // Monochrome is accepted on any queue, colour only on one that supports it. For example,
    // DMCOLOR_COLOR on a monochrome queue becomes default_color, which is DMCOLOR_MONOCHROME
    // there.
    const bool color_known = (devmode.dmFields & DM_COLOR) != 0 &&
                             (devmode.dmColor == DMCOLOR_MONOCHROME ||
                              (devmode.dmColor == DMCOLOR_COLOR && queue.color_supported));
    if (!color_known) {
        devmode.dmColor = default_color(queue);
        devmode.dmFields |= DM_COLOR;
    }

    const bool orientation_known =
        (devmode.dmFields & DM_ORIENTATION) != 0 &&
        (devmode.dmOrientation == DMORIENT_PORTRAIT || devmode.dmOrientation == DMORIENT_LANDSCAPE);
    if (!orientation_known) {
        devmode.dmOrientation = default_orientation(queue);
        devmode.dmFields |= DM_ORIENTATION;
    }
}

// Follows the same precedence as merge_devmode but leaves the DEVMODE alone. Only colour is
// compared with what the queue supports; medium and sides are taken as the DEVMODE names them, so
// the check against the queue belongs to merge_devmode.
PrintTicket ticket_for(const QueueAttributes& queue, const DEVMODE& devmode) {
    PrintTicket ticket;
    ticket.media = requested_media(devmode);
    if (ticket.media.empty()) {
        ticket.media = queue.media_default;
    }
    ticket.sides =
        (devmode.dmFields & DM_DUPLEX) != 0 ? sides_for_duplex(devmode.dmDuplex) : std::string();
    if (ticket.sides.empty()) {
        ticket.sides = queue.sides_default;
    }
    const std::int16_t color =
        (devmode.dmFields & DM_COLOR) != 0 ? devmode.dmColor : default_color(queue);
    ticket.color = color == DMCOLOR_COLOR && queue.color_supported;
    const std::int16_t orientation = (devmode.dmFields & DM_ORIENTATION) != 0
                                         ? devmode.dmOrientation
                                         : default_orientation(queue);
    ticket.landscape = orientation == DMORIENT_LANDSCAPE;
    return ticket;
}

} // namespace orvik::platform::cups
