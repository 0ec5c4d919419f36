// The look at every print queue, over the scripted printing interface.
#include "doubles/scripted_printing.hpp"
#include "services/update/update_helper.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace orvik;
using orvik::testing::JobStep;
using orvik::testing::PrinterScript;
using orvik::testing::ScriptedPrinting;
namespace p = orvik::platform;

// Checks how windows_work_pending turns the state of the print queues into a yes or no, with
// ScriptedPrinting in place of the real spooler. A test adds printers built here, probes, then
// reads back which calls were made and how many printer handles are still open. The reported job
// count and the jobs themselves are scripted separately, so a test that sets a count must add the
// matching jobs.
PrinterScript queue_with(std::uint32_t jobs) {
    PrinterScript script = orvik::testing::capable_printer("any");
    script.info.cJobs = jobs;
    return script;
}

TEST(SpoolProbe, AnyUnfinishedJobOfAnyQueueIsPending) {
    struct Case {
        std::optional<std::uint32_t> status;
        bool pending;
    };
    // A job is pending unless a finishing bit is set: an error with no paper still waits, while
    // the same error combined with 0x100 is over. A status of 0 or none at all also counts as
    // pending.
    const std::vector<Case> cases{
        {0, true},
        {std::nullopt, true},
        {p::JOB_STATUS_PAUSED, true},
        {p::JOB_STATUS_ERROR | p::JOB_STATUS_PAPEROUT, true},
        {p::JOB_STATUS_PRINTED, false},
        {p::JOB_STATUS_COMPLETE, false},
        {0x100, false}, // JOB_STATUS_DELETED
        {p::JOB_STATUS_ERROR | 0x100, false},
    };
    for (const Case& entry : cases) {
        ScriptedPrinting printing;
        // The empty queue is added alongside the busy one, so an answer of true cannot come from
        // looking at this printer alone.
        printing.add_printer("idle", queue_with(0));
        printing.add_printer("busy", queue_with(1));
        printing.add_job("busy", 7, {JobStep::with_status(entry.status)});
        EXPECT_EQ(windows_work_pending(printing), entry.pending)
            << entry.status.value_or(0xFFFFFFFF);
        EXPECT_EQ(
            printing.last_enumeration_flags(),
            (std::vector<std::uint32_t>{p::PRINTER_ENUM_LOCAL | p::PRINTER_ENUM_CONNECTIONS}));
        EXPECT_EQ(printing.open_printer_handles(), 0);
    }
}

TEST(SpoolProbe, QueuesWithoutJobsAreNotEnumerated) {
    ScriptedPrinting printing;
    printing.add_printer("a", queue_with(0));
    printing.add_printer("b", queue_with(0));
    EXPECT_FALSE(windows_work_pending(printing));
    EXPECT_EQ(printing.calls("EnumJobs"), 0);
    // Both printers are still opened and closed, even though their count of 0 spares the listing
    // of jobs.
    EXPECT_EQ(printing.calls("ClosePrinter"), 2);
}

TEST(SpoolProbe, AFailingCallFailsTheProbeAndClosesThePrinter) {
    ScriptedPrinting enumeration;
    enumeration.fail_enumeration(p::ERROR_ACCESS_DENIED);
    EXPECT_THROW(windows_work_pending(enumeration), p::WindowsError);

    ScriptedPrinting opening;
    PrinterScript unreachable = queue_with(0);
    unreachable.open_error = p::ERROR_INVALID_PRINTER_NAME;
    opening.add_printer("network", unreachable);
    EXPECT_THROW(windows_work_pending(opening), p::WindowsError);

    ScriptedPrinting reading;
    PrinterScript unreadable = queue_with(0);
    unreadable.get_printer_error = p::ERROR_ACCESS_DENIED;
    reading.add_printer("locked", unreadable);
    EXPECT_THROW(windows_work_pending(reading), p::WindowsError);
    // Here the printer was opened before the read failed, so the exception must not leave its
    // handle behind.
    EXPECT_EQ(reading.open_printer_handles(), 0);
}

} // namespace
