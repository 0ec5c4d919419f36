// Following a spooler job to its end and cancelling it, over the scripted
// printing interface and a fake clock.
#include "printing/printing_fixtures.hpp"

#include "services/queue/cancel_signal.hpp"
#include "services/queue/spool_outcomes.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace orvik::testing {
namespace {

namespace p = orvik::platform;

// Runs wait_for_spool_job and cancel_spool_job against scripted print jobs and compares how each
// call ends. A test gives job JOB on "Office" a list of steps, one per status query, and the last
// step answers again when the list runs out. A wait throws unless the job finished, so ending_of
// turns its exception into an Ending that can be compared. Time passes on the fixture's fake
// clock, which makes query and sleep counts exact. The double and the clock belong to the test, so
// counts add up over several calls in one test.
constexpr const char* NO_NUMBER =
    "اترسل الملف إلى Windows، لكن رقم المتابعة غير متاح؛ راجع الطابور قبل إعادة الطباعة";
// Expected when the printer cannot be opened for the wait; STATUS_UNKNOWN is for a status query
// that fails after the open succeeded.
constexpr const char* QUEUE_UNOPENABLE = "تم إرسال الملف؛ تعذر فتح طابور الطابعة للمتابعة";
constexpr const char* STATUS_UNKNOWN = "تم إرسال الملف؛ تعذر تأكيد حالته في طابور Windows";
constexpr const char* TIMED_OUT =
    "تم إرسال الملف؛ انتهت مهلة المتابعة. راجع طابور الطابعة قبل إعادة الطباعة";
// The fallback for a reported problem: a step that carries a non-empty text of its own is expected
// to show that text instead.
constexpr const char* NEEDS_ATTENTION = "أبلغت الطابعة عن مشكلة تحتاج تدخلاً";
constexpr const char* CANCELLED_IN_QUEUE = "تم إلغاء مهمة الطباعة من طابور Windows";

// Must not be zero, because a zero job number is treated as no number and would end a wait before
// the spooler is asked.
constexpr std::uint32_t JOB = 42;

// One value for a normal return and one for each exception type the tests tell apart; `other`
// takes the remaining standard exceptions.
enum class Outcome { done, unavailable, attention, cancelled, abandoned, other };

// Lets a failed comparison print words instead of an enum's raw value.
const char* outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::done:
        return "done";
    case Outcome::unavailable:
        return "SpoolMonitoringUnavailable";
    case Outcome::attention:
        return "SpoolNeedsAttention";
    case Outcome::cancelled:
        return "PrintCancelled";
    case Outcome::abandoned:
        return "WorkAbandoned";
    case Outcome::other:
        return "another error";
    }
    // Reached only by a value outside the enumerators; without it the function could run off its
    // end without returning, which is undefined behaviour.
    return "?";
}

// The message is a copy, so it stays valid after the exception it came from is gone. It is empty
// when the wait returned normally.
struct Ending {
    Outcome outcome = Outcome::done;
    std::string message;
};

// Runs `wait` and names how it ended.
Ending ending_of(const std::function<void()>& wait) {
    // The first matching handler wins, so the named types come before std::exception; put first,
    // it would turn the types derived from it into `other`. Something thrown that matches no
    // handler leaves ending_of and fails the test.
    try {
        wait();
        return {Outcome::done, ""};
    } catch (const SpoolMonitoringUnavailable& e) {
        return {Outcome::unavailable, e.what()};
    } catch (const SpoolNeedsAttention& e) {
        return {Outcome::attention, e.what()};
    } catch (const PrintCancelled& e) {
        return {Outcome::cancelled, e.what()};
    } catch (const WorkAbandoned& e) {
        return {Outcome::abandoned, e.what()};
    } catch (const std::exception& e) {
        return {Outcome::other, e.what()};
    }
}

class SpoolMonitorTest : public PrintingTest {
  protected:
    // Tests change this printer afterwards with update_printer, for example to make opening or
    // closing it fail.
    void SetUp() override { printing.add_printer("Office", capable_printer("Office")); }

    // Makes a new PrinterService for each call, but over the same double and clock. A second wait
    // in one test therefore continues the query counts and the elapsed time of the first.
    Ending wait(std::optional<std::int64_t> job_id, const CancelSignal* cancel = nullptr,
                double timeout = 180.0, double poll_interval = 0.25) {
        PrinterService printers = service();
        return ending_of(
            [&] { printers.wait_for_spool_job("Office", job_id, cancel, timeout, poll_interval); });
    }
};

// `queries` is the expected number of status queries, which also shows whether the wait stopped at
// the right step or went on to a later one.
struct ScriptCase {
    const char* name;
    std::vector<JobStep> script;
    Outcome outcome;
    const char* message; // checked unless the outcome is done
    int queries;
};

class SpoolScriptTest : public SpoolMonitorTest,
                        public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(SpoolScriptTest, EndsAsTheSpoolerSays) {
    const ScriptCase& c = GetParam();
    printing.add_job("Office", JOB, c.script);

    const Ending ending = wait(JOB);

    // Wrapping one name in std::string makes this compare the text; two `const char*` values would
    // be compared as addresses.
    EXPECT_EQ(outcome_name(ending.outcome), std::string(outcome_name(c.outcome)));
    if (c.outcome != Outcome::done) {
        EXPECT_EQ(ending.message, c.message);
    }
    EXPECT_EQ(printing.job_queries(JOB), c.queries);
    // A wait that ends on an answer does not sleep after it: four queries have three sleeps
    // between them, of 0.0125, 0.025 and 0.05 s.
    EXPECT_EQ(static_cast<int>(clock.sleeps().size()), c.queries - 1)
        << "one sleep between queries";
    // Following a job must not send it a command, and one opened handle serves all the queries of
    // the wait.
    EXPECT_EQ(printing.calls("SetJob"), 0);
    EXPECT_EQ(printing.calls("OpenPrinter"), 1);
}

using S = JobStep;

// Two errors mean the job has left the queue and count as done: invalid parameter and not found.
// Other errors end the wait at once; OtherErrorNeverRetried has a printed step third, so a retry
// would show as done after three queries instead of unavailable after two. The printed bit
// outweighs an error bit set with it. A paused, printing or missing status keeps the wait going.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SpoolScriptTest,
    ::testing::Values(
        ScriptCase{"GoneAsInvalidParameter",
                   {S::failing(p::ERROR_INVALID_PARAMETER)},
                   Outcome::done,
                   "",
                   1},
        ScriptCase{"GoneAsNotFound", {S::failing(p::ERROR_NOT_FOUND)}, Outcome::done, "", 1},
        ScriptCase{"Printed", {S::with_status(p::JOB_STATUS_PRINTED)}, Outcome::done, "", 1},
        ScriptCase{"Complete", {S::with_status(p::JOB_STATUS_COMPLETE)}, Outcome::done, "", 1},
        ScriptCase{"PrintedWithAnErrorBit",
                   {S::with_status(p::JOB_STATUS_PRINTED | p::JOB_STATUS_ERROR, "Error")},
                   Outcome::done,
                   "",
                   1},
        ScriptCase{"InProgressThenPrinted",
                   {S::with_status(p::JOB_STATUS_PAUSED), S::with_status(0x10 /* printing */),
                    S::with_status(std::nullopt), S::with_status(p::JOB_STATUS_PRINTED)},
                   Outcome::done,
                   "",
                   4},
        ScriptCase{"InProgressThenGone",
                   {S::with_status(0x8 /* spooling */), S::failing(p::ERROR_NOT_FOUND)},
                   Outcome::done,
                   "",
                   2},
        ScriptCase{"PaperOutWithDriverText",
                   {S::with_status(p::JOB_STATUS_PAPEROUT, "Tray 2 is empty")},
                   Outcome::attention,
                   "Tray 2 is empty",
                   1},
        ScriptCase{"OfflineWithoutText",
                   {S::with_status(p::JOB_STATUS_OFFLINE)},
                   Outcome::attention,
                   NEEDS_ATTENTION,
                   1},
        ScriptCase{"ErrorWithEmptyText",
                   {S::with_status(p::JOB_STATUS_ERROR, "")},
                   Outcome::attention,
                   NEEDS_ATTENTION,
                   1},
        ScriptCase{"BlockedQueue",
                   {S::with_status(p::JOB_STATUS_BLOCKED_DEVQ)},
                   Outcome::attention,
                   NEEDS_ATTENTION,
                   1},
        ScriptCase{
            "UserInterventionAfterPrinting",
            {S::with_status(0x10), S::with_status(p::JOB_STATUS_USER_INTERVENTION, "افتح الغطاء")},
            Outcome::attention,
            "افتح الغطاء",
            2},
        ScriptCase{"AccessDenied",
                   {S::failing(p::ERROR_ACCESS_DENIED)},
                   Outcome::unavailable,
                   STATUS_UNKNOWN,
                   1},
        ScriptCase{"OtherErrorNeverRetried",
                   {S::with_status(0x10), S::failing(p::ERROR_GEN_FAILURE),
                    S::with_status(p::JOB_STATUS_PRINTED)},
                   Outcome::unavailable,
                   STATUS_UNKNOWN,
                   2}),
    CaseName());

// Zero and an empty optional are handled alike: the wait ends as unavailable and the cancel
// request returns false, both without opening the printer.
TEST_F(SpoolMonitorTest, WithoutAJobNumberNothingIsAskedOfTheSpooler) {
    for (const std::optional<std::int64_t> job_id :
         {std::optional<std::int64_t>(0), std::optional<std::int64_t>()}) {
        const Ending ending = wait(job_id);
        EXPECT_EQ(ending.outcome, Outcome::unavailable);
        EXPECT_EQ(ending.message, NO_NUMBER);
        EXPECT_FALSE(service().cancel_spool_job("Office", job_id));
    }
    EXPECT_EQ(printing.calls("OpenPrinter"), 0);
    EXPECT_EQ(printing.calls("SetJob"), 0);
}

// The interface getter throws whenever it is called, so getting NO_NUMBER here proves that the job
// number is checked before the interface is fetched.
TEST_F(SpoolMonitorTest, WithoutAJobNumberTheMissingInterfaceIsNotReached) {
    PrinterService printers = service_without_interface();
    const Ending ending = ending_of([&] { printers.wait_for_spool_job("Office", 0); });
    EXPECT_EQ(ending.outcome, Outcome::unavailable);
    EXPECT_EQ(ending.message, NO_NUMBER);
    EXPECT_FALSE(printers.cancel_spool_job("Office", 0));
}

// With a usable job number the getter is called, and its error must reach the caller with its own
// type and text, not reworded as a monitoring problem. The cancel request behaves the same way.
TEST_F(SpoolMonitorTest, MissingInterfacePassesThrough) {
    PrinterService printers = service_without_interface();
    const Ending waited = ending_of([&] { printers.wait_for_spool_job("Office", JOB); });
    EXPECT_EQ(waited.outcome, Outcome::other);
    EXPECT_EQ(waited.message, p::PRINTING_UNAVAILABLE_MESSAGE);
    const Ending cancelled = ending_of([&] { printers.cancel_spool_job("Office", JOB); });
    EXPECT_EQ(cancelled.outcome, Outcome::other);
    EXPECT_EQ(cancelled.message, p::PRINTING_UNAVAILABLE_MESSAGE);
}

TEST_F(SpoolMonitorTest, UnopenableQueue) {
    // Only the open fails; the job itself would answer printed. An outcome of done would mean the
    // open error had been passed over.
    printing.update_printer("Office",
                            [](PrinterScript& s) { s.open_error = p::ERROR_ACCESS_DENIED; });
    printing.add_job("Office", JOB, {S::with_status(p::JOB_STATUS_PRINTED)});

    const Ending ending = wait(JOB);

    EXPECT_EQ(ending.outcome, Outcome::unavailable);
    EXPECT_EQ(ending.message, QUEUE_UNOPENABLE);
    EXPECT_EQ(printing.calls("GetJob"), 0);
}

TEST_F(SpoolMonitorTest, PausedJobTimesOutAtTheDeadline) {
    printing.add_job("Office", JOB, {S::with_status(p::JOB_STATUS_PAUSED)});

    const Ending ending = wait(JOB, nullptr, 5.0, 0.25);

    EXPECT_EQ(ending.outcome, Outcome::unavailable);
    EXPECT_EQ(ending.message, TIMED_OUT);
    // The first five sleeps add up to 0.3875 s and nineteen of 0.25 s bring the clock to 5.1375 s,
    // the first moment past the deadline. The time is checked after a sleep and before the next
    // query, so 24 sleeps go with 24 queries and the overshoot stays below one poll interval.
    EXPECT_GE(clock.elapsed_seconds(), 5.0);
    EXPECT_LE(clock.elapsed_seconds(), 5.25 + 1e-9);
    // 0.0125, 0.025, 0.05, 0.1 and 0.2 s, then every 0.25 s.
    EXPECT_EQ(printing.job_queries(JOB), 24);
}

// `timeout` and `poll_interval` are what the caller passes; `deadline` and `sleep` are what the
// wait should make of them once its lower limits are applied.
struct PaceCase {
    const char* name;
    double timeout;
    double poll_interval;
    double deadline; // seconds of fake time the wait lasts
    double sleep;    // the longest sleep between queries, which the pace reaches
};

class SpoolPaceTest : public SpoolMonitorTest, public ::testing::WithParamInterface<PaceCase> {};

// The second look 0.0125 s after the first, each pause twice the one before
// up to the poll interval (never below 0.05 s), and a wait of at least one
// second.
TEST_P(SpoolPaceTest, WaitsAtLeastOneSecondAndSleepsLongerUpToThePollInterval) {
    const PaceCase& c = GetParam();
    // A paused job with a single step never finishes, so only the deadline can end the wait and
    // the whole series of sleeps can be seen.
    printing.add_job("Office", JOB, {S::with_status(p::JOB_STATUS_PAUSED)});

    const Ending ending = wait(JOB, nullptr, c.timeout, c.poll_interval);

    EXPECT_EQ(ending.outcome, Outcome::unavailable);
    EXPECT_EQ(ending.message, TIMED_OUT);
    EXPECT_GE(clock.elapsed_seconds(), c.deadline - 1e-9);
    // The last sleep is not shortened to fit the deadline, so the wait may run over by less than
    // one full sleep.
    EXPECT_LT(clock.elapsed_seconds(), c.deadline + c.sleep);
    const std::vector<double> sleeps = clock.sleeps();
    // Stops the test here when there are no sleeps, since front() and back() on an empty vector
    // are undefined.
    ASSERT_FALSE(sleeps.empty());
    EXPECT_DOUBLE_EQ(sleeps.front(), 0.0125);
    for (std::size_t i = 1; i < sleeps.size(); ++i) {
        // With a limit of 0.5 the sleeps run 0.0125, 0.025, 0.05, 0.1, 0.2, 0.4 and then 0.5,
        // because doubling 0.4 would pass the limit.
        EXPECT_DOUBLE_EQ(sleeps[i], std::min(c.sleep, 2 * sleeps[i - 1])) << i;
    }
    EXPECT_DOUBLE_EQ(sleeps.back(), c.sleep);
    // One query fewer than in a wait that ends on an answer: the last sleep crosses the deadline
    // and no query follows it.
    EXPECT_EQ(printing.job_queries(JOB), static_cast<int>(sleeps.size()));
}

// ZeroTimeout waits the minimum second: five sleeps reach 0.3875 s and three of 0.25 s reach
// 1.1375 s, inside the 1.0 to 1.25 range. For ZeroPollInterval the limit rises to 0.05 s, so
// 0.0125 and 0.025 are followed by forty sleeps of 0.05 s, ending at 2.0375 s.
INSTANTIATE_TEST_SUITE_P(Pace, SpoolPaceTest,
                         ::testing::Values(PaceCase{"ZeroTimeout", 0.0, 0.25, 1.0, 0.25},
                                           PaceCase{"NegativeTimeout", -3.0, 0.25, 1.0, 0.25},
                                           PaceCase{"ZeroPollInterval", 2.0, 0.0, 2.0, 0.05},
                                           PaceCase{"TinyPollInterval", 1.0, 0.01, 1.0, 0.05},
                                           PaceCase{"LongPollInterval", 3.0, 0.5, 3.0, 0.5}),
                         CaseName());

// The signal is looked at before the first query, so GetJob is never called. Checking the total of
// SetJob calls as well as the requests for JOB rules out a command sent to another job.
TEST_F(SpoolMonitorTest, CancelAlreadySetCancelsOnceBeforeAnyQuery) {
    printing.add_job("Office", JOB, {S::with_status(p::JOB_STATUS_PAUSED)});
    CancelSignal cancel;
    cancel.set();

    const Ending ending = wait(JOB, &cancel);

    EXPECT_EQ(ending.outcome, Outcome::cancelled);
    EXPECT_EQ(ending.message, CANCELLED_IN_QUEUE);
    EXPECT_EQ(printing.cancel_requests(JOB), 1);
    EXPECT_EQ(printing.calls("SetJob"), 1);
    EXPECT_TRUE(printing.job_cancelled(JOB));
    EXPECT_EQ(printing.calls("GetJob"), 0);
}

// The spooler's refusal does not change the ending: the wait still reports a cancel although the
// job remains in the queue.
TEST_F(SpoolMonitorTest, CancelRefusedBySpoolerStillCancels) {
    printing.update_printer("Office", [](PrinterScript& s) { s.accepts_cancel = false; });
    printing.add_job("Office", JOB, {S::with_status(p::JOB_STATUS_PAUSED)});
    CancelSignal cancel;
    cancel.set();

    const Ending ending = wait(JOB, &cancel);

    EXPECT_EQ(ending.outcome, Outcome::cancelled);
    EXPECT_EQ(ending.message, CANCELLED_IN_QUEUE);
    EXPECT_EQ(printing.cancel_requests(JOB), 1);
    EXPECT_FALSE(printing.job_cancelled(JOB));
}

TEST_F(SpoolMonitorTest, CancelSetDuringTheWaitIsNoticedAtTheNextPoll) {
    printing.add_job("Office", JOB, {S::with_status(0x10 /* printing */)});
    CancelSignal cancel;
    printing.on_get_job([&](const JobQuery& query) {
        // Two queries are already counted when the hook acts, so the signal is set during the
        // third. That query completes, and the check before a fourth ends the wait, which gives
        // the total of 3 below.
        if (query.job_id == JOB && printing.job_queries(JOB) == 2) {
            cancel.set();
        }
    });

    const Ending ending = wait(JOB, &cancel);

    EXPECT_EQ(ending.outcome, Outcome::cancelled);
    EXPECT_EQ(ending.message, CANCELLED_IN_QUEUE);
    EXPECT_EQ(printing.job_queries(JOB), 3);
    EXPECT_EQ(printing.cancel_requests(JOB), 1);
}

TEST_F(SpoolMonitorTest, CancelRequestThatCannotOpenThePrinterReplacesTheCancel) {
    printing.add_job("Office", JOB, {S::with_status(0x10 /* printing */)});
    CancelSignal cancel;
    // The wait already holds an open printer when this hook runs. Sending the cancel opens the
    // printer again, and that second open now fails; its error replaces PrintCancelled and no
    // SetJob is sent.
    printing.on_get_job([&](const JobQuery&) {
        cancel.set();
        printing.update_printer("Office",
                                [](PrinterScript& s) { s.open_error = p::ERROR_ACCESS_DENIED; });
    });

    const Ending ending = wait(JOB, &cancel);

    EXPECT_EQ(ending.outcome, Outcome::other);
    EXPECT_EQ(ending.message, "OpenPrinter failed (scripted)");
    EXPECT_EQ(printing.calls("SetJob"), 0);
}

// Abandoning ends the wait like a cancel does, before the next query, but leaves the job alone in
// the queue. The count is read between the two waits because both query the same job.
TEST_F(SpoolMonitorTest, AbandonedWaitStopsWithoutCancellingAtTheSpooler) {
    printing.add_job("Office", JOB, {S::with_status(0x10 /* printing */)});
    CancelSignal before;
    before.abandon();
    CancelSignal during;
    printing.on_get_job([&](const JobQuery&) { during.abandon(); });

    const Ending at_once = wait(JOB, &before);
    const int queries_at_once = printing.job_queries(JOB);
    const Ending later = wait(JOB, &during);

    EXPECT_EQ(at_once.outcome, Outcome::abandoned);
    EXPECT_EQ(queries_at_once, 0);
    EXPECT_EQ(later.outcome, Outcome::abandoned);
    EXPECT_EQ(printing.job_queries(JOB), 1);
    EXPECT_EQ(printing.calls("SetJob"), 0);
    EXPECT_FALSE(printing.job_cancelled(JOB));
}

// No message is kept here, because these cases only check that a failing close leaves the outcome
// as it was.
struct CloseFailureCase {
    const char* name;
    std::vector<JobStep> script;
    Outcome outcome;
};

class SpoolCloseFailureTest : public SpoolMonitorTest,
                              public ::testing::WithParamInterface<CloseFailureCase> {};

TEST_P(SpoolCloseFailureTest, OutcomeStandsAndAWarningIsLogged) {
    printing.update_printer("Office",
                            [](PrinterScript& s) { s.close_error = p::ERROR_INVALID_HANDLE; });
    printing.add_job("Office", JOB, GetParam().script);
    // Must exist before the wait starts, or the warning logged while closing would be missed.
    LogCapture log("services.printer_service");

    // One second is the shortest wait there is, so the TimedOut case ends after eight sleeps.
    const Ending ending = wait(JOB, nullptr, 1.0);

    EXPECT_EQ(ending.outcome, GetParam().outcome);
    const std::vector<LogRecord> records = log.records();
    // Exactly one record is expected, and the assertion stops the test before records[0] is read
    // from an empty list.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logger, "services.printer_service");
    EXPECT_EQ(records[0].level, "WARNING");
    EXPECT_NE(records[0].message.find("Unable to close spool monitor handle"), std::string::npos)
        << records[0].message;
    EXPECT_NE(records[0].message.find("ClosePrinter failed (scripted)"), std::string::npos)
        << "the error's details: " << records[0].message;
}

// The wait ends here by a normal return, a printer problem, the deadline and a failed query, so
// the close is also tried on the way out of an exception.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SpoolCloseFailureTest,
    ::testing::Values(
        CloseFailureCase{"Done", {S::with_status(p::JOB_STATUS_PRINTED)}, Outcome::done},
        CloseFailureCase{"Attention", {S::with_status(p::JOB_STATUS_PAPEROUT)}, Outcome::attention},
        CloseFailureCase{"TimedOut", {S::with_status(p::JOB_STATUS_PAUSED)}, Outcome::unavailable},
        CloseFailureCase{
            "StatusUnknown", {S::failing(p::ERROR_ACCESS_DENIED)}, Outcome::unavailable}),
    CaseName());

// Two jobs keep the counts apart while the printer's answer changes from accept to refuse. A
// refusal comes back as false, not as an exception, and still counts as a request.
TEST_F(SpoolMonitorTest, CancelRequestReportsTheSpoolersAnswer) {
    printing.add_job("Office", JOB, {S::with_status(0x10)});
    printing.add_job("Office", JOB + 1, {S::with_status(0x10)});
    printing.update_printer("Office", [](PrinterScript& s) { s.accepts_cancel = true; });

    EXPECT_TRUE(service().cancel_spool_job("Office", JOB));
    EXPECT_TRUE(printing.job_cancelled(JOB));
    printing.update_printer("Office", [](PrinterScript& s) { s.accepts_cancel = false; });
    EXPECT_FALSE(service().cancel_spool_job("Office", JOB + 1));
    EXPECT_EQ(printing.cancel_requests(JOB + 1), 1);
}

// An open failure reaches the caller of cancel_spool_job as the WindowsError itself, whereas
// wait_for_spool_job reports it as SpoolMonitoringUnavailable.
TEST_F(SpoolMonitorTest, CancelRequestOnAnUnopenablePrinterThrows) {
    printing.update_printer("Office",
                            [](PrinterScript& s) { s.open_error = p::ERROR_ACCESS_DENIED; });
    printing.add_job("Office", JOB, {S::with_status(0x10)});

    try {
        service().cancel_spool_job("Office", JOB);
        // Without this line the test would pass when nothing is thrown, since the check of the
        // code sits in the handler.
        ADD_FAILURE() << "cancel_spool_job returned";
    } catch (const p::WindowsError& e) {
        EXPECT_EQ(e.code(), p::ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(printing.calls("SetJob"), 0);
}

// Job 999 was never added, and the printer refuses cancels. The handle must be closed on the path
// that returns false too.
TEST_F(SpoolMonitorTest, CancelRequestClosesThePrinterEvenWhenRefused) {
    printing.update_printer("Office", [](PrinterScript& s) { s.accepts_cancel = false; });
    EXPECT_FALSE(service().cancel_spool_job("Office", 999));
    EXPECT_EQ(printing.calls("ClosePrinter"), 1);
}

} // namespace
} // namespace orvik::testing
