// Following and controlling CUPS jobs through the layer: stopped queues and
// their reasons, cancelling, withdrawing a document, the queue's unfinished
// jobs, and printing from several threads at once.
#include "cups/cups_test.hpp"
#include "cups/raster_file.hpp"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <thread>

namespace orvik::testing {
namespace {

using namespace platform;

// Prints small documents through the layer on queues that stop, are disabled, run slowly or print
// normally, then asks the layer what became of them. A test gets its job id from print() or
// StartDoc, opens a handle on the queue and compares the answers of GetPrinter, GetJob and
// EnumJobs. Where the scheduler needs time to reach a state, the fixture's wait helpers poll for
// it first. A job that is gone shows as ERROR_NOT_FOUND from GetJob, and the absence of its output
// file confirms that nothing was printed.
constexpr PrintChoice A6_COLOUR = {DMPAPER_A6, DMORIENT_PORTRAIT, DMCOLOR_COLOR, DMDUP_SIMPLEX};

// Returns the code GetJob fails with, or 0 when it answers. The handle is opened outside the try
// block, so a failure to open the queue leaves the helper as an exception and can't be taken for
// GetJob's code.
std::uint32_t error_code_of_get_job(WindowsPrinting& api, const std::string& queue, int job_id) {
    const OpenedQueue printer(api, queue);
    try {
        api.GetJob(printer.get(), static_cast<std::uint32_t>(job_id));
    } catch (const WindowsError& error) {
        return error.code();
    }
    return 0;
}

using CupsJobTest = CupsTest;

// One device state reason and the exact status words expected from it. The reason also names the
// queue and, with its hyphens replaced, the test, so two cases must not share one.
struct StopCase {
    const char* reason;
    std::uint32_t printer_status;
    std::uint32_t job_status;
};

// GoogleTest prints a parameter through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const StopCase& stop) {
    return out << stop.reason;
}

class CupsStoppedQueueTest : public CupsTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CupsStoppedQueueTest, TheStopReasonShowsOnThePrinterAndItsWaitingJob) {
    const StopCase& stop = GetParam();
    const std::string queue = std::string("orvik-stop-") + stop.reason;
    // Each case gets a queue of its own, because the device behind it is set up for one reason.
    cups().add_queue({queue, "orvik-colour.ppd", test_device::stopping(stop.reason), {}});
    const int job_id = print(queue, devmode_for(queue, A6_COLOUR), {Side{}}).job_id;

    // Waits for the paused bit alone and compares the whole word afterwards: a wrong extra bit
    // then shows as a plain mismatch and not as a wait that runs out.
    const PRINTER_INFO_2 info = wait_for_printer(
        queue, [](std::uint32_t status) { return (status & PRINTER_STATUS_PAUSED) != 0; });
    EXPECT_EQ(info.Status, stop.printer_status);
    EXPECT_EQ(info.cJobs, 1u);

    const OpenedQueue printer(api(), queue);
    const JOB_INFO_1 job = api().GetJob(printer.get(), static_cast<std::uint32_t>(job_id));
    // The job's Status is an optional, so this fails for a missing status as well as for a wrong
    // one.
    EXPECT_EQ(job.Status, stop.job_status);
    EXPECT_EQ(job.pStatus, test_device::stop_message(stop.reason));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, CupsStoppedQueueTest,
    ::testing::Values(StopCase{"media-empty-error",
                               PRINTER_STATUS_PAUSED | PRINTER_STATUS_PAPER_OUT,
                               JOB_STATUS_PAPEROUT},
                      StopCase{"media-jam-error", PRINTER_STATUS_PAUSED | PRINTER_STATUS_PAPER_JAM,
                               JOB_STATUS_ERROR},
                      StopCase{"offline-error", PRINTER_STATUS_PAUSED | PRINTER_STATUS_OFFLINE,
                               JOB_STATUS_OFFLINE},
                      StopCase{"toner-empty-error", PRINTER_STATUS_PAUSED | PRINTER_STATUS_ERROR,
                               JOB_STATUS_ERROR},
                      // A warning is no problem bit: the job only waits.
                      StopCase{"toner-low-warning", PRINTER_STATUS_PAUSED, JOB_STATUS_PAUSED}),
    [](const ::testing::TestParamInfo<StopCase>& param_info) {
        std::string name = param_info.param.reason;
        // GoogleTest accepts letters, digits and underscores in a parameter's name:
        // media-jam-error becomes media_jam_error.
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(CupsJobTest, ThePaperOutQueueKeepsItsJobWaitingWithThePrintersMessage) {
    const std::string queue = PrivateCups::PAPER_OUT_QUEUE;
    const int job_id = print(queue, devmode_for(queue, A6_COLOUR), {Side{}}).job_id;
    // Right after printing the job may have no status yet, or 0; value_or folds both into "keep
    // waiting".
    const JOB_INFO_1 job = wait_for_job(
        queue, job_id, [](const JOB_INFO_1& answer) { return answer.Status.value_or(0) != 0; });
    EXPECT_EQ(job.Status, JOB_STATUS_PAPEROUT);
    EXPECT_EQ(job.pStatus, test_device::stop_message("media-empty-error"));
    EXPECT_FALSE(std::filesystem::exists(cups().output_of(job_id)));
}

TEST_F(CupsJobTest, ADisabledQueueShowsPausedOnThePrinterAndItsJob) {
    const std::string queue = PrivateCups::COLOUR_QUEUE;
    // Disabled before anything is printed, so the job can't start and both states can be read once
    // without polling.
    cups().disable(queue);
    const int job_id = print(queue, devmode_for(queue, A6_COLOUR), {Side{}}).job_id;

    const OpenedQueue printer(api(), queue);
    EXPECT_EQ(api().GetPrinter(printer.get()).Status, PRINTER_STATUS_PAUSED);
    EXPECT_EQ(api().GetJob(printer.get(), static_cast<std::uint32_t>(job_id)).Status,
              JOB_STATUS_PAUSED);
}

TEST_F(CupsJobTest, EnumJobsListsUnfinishedJobsAndACancelledJobIsGone) {
    // The slow queue holds the first job in print while the two others wait behind it, which gives
    // the listing a running and a waiting job to show.
    const std::string queue = PrivateCups::SLOW_QUEUE;
    const DEVMODE devmode = devmode_for(queue, A6_COLOUR);
    const int first = print(queue, devmode, {Side{}}, "first.pdf").job_id;
    const int second = print(queue, devmode, {Side{}}, "second.pdf").job_id;
    const int third = print(queue, devmode, {Side{}}, "third.pdf").job_id;

    const PRINTER_INFO_2 busy = wait_for_printer(
        queue, [](std::uint32_t status) { return status == PRINTER_STATUS_PRINTING; });
    EXPECT_EQ(busy.cJobs, 3u);

    const OpenedQueue printer(api(), queue);
    ASSERT_TRUE(
        api().SetJob(printer.get(), static_cast<std::uint32_t>(second), JOB_CONTROL_CANCEL));
    // No polling here: the cancelled job must be unknown as soon as SetJob has returned.
    EXPECT_EQ(error_code_of_get_job(api(), queue, second), ERROR_NOT_FOUND);
    // A job that has ended cannot be cancelled again.
    EXPECT_FALSE(
        api().SetJob(printer.get(), static_cast<std::uint32_t>(second), JOB_CONTROL_CANCEL));

    const std::vector<JOB_INFO_1> jobs = api().EnumJobs(printer.get());
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].JobId, static_cast<std::uint32_t>(first));
    EXPECT_EQ(jobs[0].pDocument, "first.pdf");
    EXPECT_EQ(jobs[1].JobId, static_cast<std::uint32_t>(third));
    EXPECT_EQ(jobs[1].pDocument, "third.pdf");
    for (const JOB_INFO_1& job : jobs) {
        // Neither the job in print nor the one waiting on a running queue carries a status bit.
        EXPECT_EQ(job.Status, 0u) << job.JobId;
        EXPECT_EQ(job.pPrinterName, queue);
    }

    // Cancelling the job being printed stops its backend.
    ASSERT_TRUE(api().SetJob(printer.get(), static_cast<std::uint32_t>(first), JOB_CONTROL_CANCEL));
    EXPECT_EQ(error_code_of_get_job(api(), queue, first), ERROR_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(cups().output_of(first)));
}

// The document's connection breaks: the failure names that, not a stale
// answer of the last IPP request ("successful-ok").
TEST_F(CupsJobTest, ASchedulerThatVanishesWhileADocumentIsSentNamesTheBrokenConnection) {
    const std::string queue = PrivateCups::COLOUR_QUEUE;
    const DEVMODE devmode =
        devmode_for(queue, {DMPAPER_A4, DMORIENT_PORTRAIT, DMCOLOR_COLOR, DMDUP_SIMPLEX});
    const DeviceContext dc = api().CreateDC("WINSPOOL", queue, devmode);
    // 600 × 600 RGB samples are 1,080,000 bytes, so each further side pushes about a megabyte at
    // the broken connection.
    const TestBitmap bitmap = TestBitmap::filled(600, 600, 3, MID_GREY);
    const auto side = [&] {
        api().StartPage(dc);
        api().StretchDIBits(dc, 0, 0, bitmap.width, bitmap.height, bitmap.view());
        api().EndPage(dc);
    };
    ASSERT_GT(api().StartDoc(dc, "cut.pdf"), 0);
    side();
    cups().stop();

    std::string message;
    // A write can still succeed after the other end has gone, as it may only fill a buffer. Sides
    // are therefore repeated until one fails, at most 20 times.
    for (int sides = 0; sides < 20 && message.empty(); ++sides) {
        try {
            side();
        } catch (const WindowsError& error) {
            message = error.what();
        }
    }
    if (message.empty()) {
        try {
            api().EndDoc(dc);
        } catch (const WindowsError& error) {
            message = error.what();
        }
    }
    try {
        api().DeleteDC(dc);
    } catch (const WindowsError&) {
        // The withdrawal finds no scheduler either.
    }
    ASSERT_FALSE(message.empty()) << "the document went through to a stopped scheduler";
    EXPECT_EQ(message.find("successful-ok"), std::string::npos) << message;
    EXPECT_NE(message.find("connection to the CUPS server"), std::string::npos) << message;
}

TEST_F(CupsJobTest, GetJobTellsAnUnknownJobFromAJobOfAnotherQueue) {
    const int job_id = print(PrivateCups::COLOUR_QUEUE,
                             devmode_for(PrivateCups::COLOUR_QUEUE, A6_COLOUR), {Side{}})
                           .job_id;
    // The private scheduler has taken one job in this test, so an id 100 higher belongs to none.
    EXPECT_EQ(error_code_of_get_job(api(), PrivateCups::COLOUR_QUEUE, job_id + 100),
              ERROR_NOT_FOUND);
    // The id exists, but the handle belongs to another queue: a different code from that of an
    // unknown job.
    EXPECT_EQ(error_code_of_get_job(api(), PrivateCups::SIMPLEX_QUEUE, job_id),
              ERROR_INVALID_PARAMETER);
}

// A way to give up an open document. With abort_doc false, DeleteDC alone has to withdraw it.
struct Withdrawal {
    const char* name;
    bool abort_doc;
};

std::ostream& operator<<(std::ostream& out, const Withdrawal& withdrawal) {
    return out << withdrawal.name;
}

class CupsWithdrawTest : public CupsTest, public ::testing::WithParamInterface<Withdrawal> {};

TEST_P(CupsWithdrawTest, AnUnfinishedDocumentIsWithdrawnFromTheQueue) {
    const std::string queue = PrivateCups::COLOUR_QUEUE;
    const TestBitmap bitmap = corner_marked_bitmap(20, 20, 3);
    const DeviceContext dc = api().CreateDC("WINSPOOL", queue, devmode_for(queue, A6_COLOUR));
    const int job_id = api().StartDoc(dc, "withdrawn.pdf");
    ASSERT_GT(job_id, 0);
    api().StartPage(dc);
    api().StretchDIBits(dc, 0, 0, bitmap.width, bitmap.height, bitmap.view());
    api().EndPage(dc);
    // The second page is left open, so the document is withdrawn with one side complete and
    // another begun.
    api().StartPage(dc);
    if (GetParam().abort_doc) {
        api().AbortDoc(dc);
    }
    api().DeleteDC(dc);

    EXPECT_EQ(error_code_of_get_job(api(), queue, job_id), ERROR_NOT_FOUND);
    const OpenedQueue printer(api(), queue);
    EXPECT_TRUE(api().EnumJobs(printer.get()).empty());
    EXPECT_FALSE(std::filesystem::exists(cups().output_of(job_id)));
}

INSTANTIATE_TEST_SUITE_P(Ways, CupsWithdrawTest,
                         ::testing::Values(Withdrawal{"abort_doc", true},
                                           Withdrawal{"delete_dc_while_open", false}),
                         [](const ::testing::TestParamInfo<Withdrawal>& param_info) {
                             return param_info.param.name;
                         });

TEST_F(CupsJobTest, AQueueWithAnArabicNameIsListedAndItsJobFollowedToPrinted) {
    const std::string queue = "طابعة-المكتب";
    cups().add_queue({queue, "orvik-colour.ppd", test_device::printing(), {}});
    bool listed = false;
    for (const PRINTER_INFO_1& printer : api().EnumPrinters(PRINTER_ENUM_LOCAL)) {
        listed = listed || printer.pName == queue;
    }
    EXPECT_TRUE(listed);

    const int job_id = print(queue, devmode_for(queue, A6_COLOUR), {Side{}}).job_id;
    const JOB_INFO_1 job = wait_until_printed(queue, job_id);
    EXPECT_EQ(job.Status, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
    EXPECT_EQ(job.pPrinterName, queue);
}

TEST_F(CupsJobTest, ThreadsPrintAtOnceEachWithItsOwnHandles) {
    // Threads started after the scheduler: libcups finds it through
    // CUPS_SERVER alone.
    constexpr int THREADS = 4;
    const std::string queue = PrivateCups::COLOUR_QUEUE;
    const DEVMODE devmode = devmode_for(queue, A6_COLOUR);
    std::vector<int> job_ids(THREADS, 0);
    // Sized before the threads start and written by each thread in its own slot only, so no lock
    // is needed and no element moves.
    std::vector<std::string> failures(THREADS);
    std::vector<std::thread> threads;
    for (int index = 0; index < THREADS; ++index) {
        // index is copied because the loop goes on changing it; the rest is captured by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, index] {
            // An exception that left the thread's function would end the whole process, so its
            // text is kept for the main thread to check.
            try {
                // Greys 0, 40, 80 and 120 tell the four documents apart: a mixed-up job or output
                // shows as another thread's value.
                const auto value = static_cast<std::uint8_t>(40 * index);
                const TestBitmap bitmap = TestBitmap::filled(30, 30, 3, value);
                job_ids[static_cast<std::size_t>(index)] =
                    print(queue, devmode, {Side{{0, 0, bitmap}}}).job_id;
            } catch (const std::exception& error) {
                failures[static_cast<std::size_t>(index)] = error.what();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int index = 0; index < THREADS; ++index) {
        SCOPED_TRACE("thread " + std::to_string(index));
        const auto slot = static_cast<std::size_t>(index);
        ASSERT_EQ(failures[slot], "");
        wait_until_printed(queue, job_ids[slot]);
        const auto value = static_cast<std::uint8_t>(40 * index);
        for_each_side(cups().output_of(job_ids[slot]), [&](const RasterSide& side) {
            // The printable area's first pixel: 18 pt, 36 pt at 600 dpi.
            EXPECT_EQ(side.rgb(150, 300), (Rgb{value, value, value}));
        });
    }
}

} // namespace
} // namespace orvik::testing
