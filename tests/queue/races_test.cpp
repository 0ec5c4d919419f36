// Job control racing the workers and each other, with the interleavings
// made on purpose: a worker held inside the spooler double, and the store's
// writes held back by a write lock on jobs.db taken here, so that every
// racer has read the job before any of them writes. Each race ends in one
// state of the status machine, with the job's files removed once and
// nothing printed after a cancel was answered "cancelled".
#include "queue/queue_session.hpp"

#include "common/errors.hpp"
#include "services/queue/job_manager.hpp"
#include "services/store/job_store.hpp"
#include "support/document_fixtures.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::JOB_STATUS_PAPEROUT;

const std::set<std::string> FINAL_OR_PARKED{"printed", "failed", "cancelled", "submitted",
                                            "attention"};
constexpr const char* ALREADY_FINISHED = "المهمة منتهية بالفعل";
constexpr const char* CANNOT_RETRY = "لا يمكن إعادة هذه المهمة في حالتها الحالية";

// The agent's writes to jobs.db wait while this holds the database's write
// lock; its reads go on.
class HeldWrites {
  public:
    explicit HeldWrites(const fs::path& db_path) {
        if (sqlite3_open(db_path.c_str(), &db_) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + db_path.string());
        }
        sqlite3_busy_timeout(db_, 30000);
        if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }
    ~HeldWrites() {
        release();
        sqlite3_close(db_);
    }
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;

    void release() {
        if (held_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            held_ = false;
        }
    }

  private:
    sqlite3* db_ = nullptr;
    bool held_ = true;
};

// What one job-control call came to: the job it answered with, or the
// message of its refusal.
struct Answer {
    std::optional<Json> job;
    std::string refusal;
};

Answer answer_of(const std::function<Json()>& operation) {
    try {
        return {operation(), {}};
    } catch (const InvalidValueError& error) {
        return {std::nullopt, error.what()};
    }
}

// Runs the operations on threads of their own, the first one alone for a
// moment so that its write is the first to wait for the lock (the store
// serialises its writes in arrival order behind it); then lets the writes go.
std::vector<Answer> race(const fs::path& db_path,
                         const std::vector<std::function<Json()>>& operations) {
    std::vector<Answer> answers(operations.size());
    std::vector<std::thread> threads;
    {
        HeldWrites held(db_path);
        for (std::size_t index = 0; index < operations.size(); ++index) {
            threads.emplace_back([&, index] { answers[index] = answer_of(operations[index]); });
            std::this_thread::sleep_for(index == 0 ? 200ms : 20ms);
        }
        std::this_thread::sleep_for(200ms); // every racer has read the job
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return answers;
}

std::uint32_t spool_number(const Json& job) {
    return job["spool_job_id"].is_number_integer() ? job["spool_job_id"].get<std::uint32_t>() : 0;
}

class RaceTest : public ::testing::Test {
  protected:
    JobManager& manager() { return *session.agent().state().manager; }
    fs::path db_path() { return session.store().db_path(); }

    // A job for "Office" held back in the queue by another one that holds the
    // printer at its first side until `blocker_gate` opens.
    std::string queued_upload_behind_a_blocker() {
        session.printing().on_start_page([this](const PageEvent&) { blocker_gate.wait(); });
        blocker = session.submit(session.ready_preparation(), OFFICE_PRINTER);
        EXPECT_TRUE(blocker_gate.wait_for_arrival());
        return session.submit_file("a.pdf", pdf_bytes(), OFFICE_PRINTER);
    }

    // A job parked in "attention" at spooler job `number`.
    std::string attention_job() {
        session.printing().update_printer(OFFICE_PRINTER, [](PrinterScript& script) {
            script.new_job_script = {JobStep::with_status(JOB_STATUS_PAPEROUT)};
        });
        const std::string job_id = session.submit_file("a.pdf", pdf_bytes(), OFFICE_PRINTER);
        EXPECT_EQ(session.wait_for_status(job_id, FINAL_OR_PARKED)["status"], "attention");
        return job_id;
    }

    void expect_files_gone(const std::string& job_id) {
        EXPECT_TRUE(eventually([&] { return !fs::exists(session.spool_dir() / job_id); }));
        const Json record = *session.store().get_job(job_id);
        EXPECT_TRUE(record["source_path"].is_null());
        EXPECT_TRUE(record["prepared_path"].is_null());
    }

    // Gates outlive the session, whose end waits for every thread that may
    // still be leaving one.
    Gate blocker_gate;
    std::deque<Gate> gates;
    std::string blocker;
    QueueSession session;
};

TEST_F(RaceTest, TwoCancelsOfAQueuedJobCancelItOnceAndRefuseTheOther) {
    const std::string job_id = queued_upload_behind_a_blocker();
    const auto cancel = [&] { return manager().cancel(job_id); };

    const std::vector<Answer> answers = race(db_path(), {cancel, cancel});

    int cancelled = 0;
    for (const Answer& answer : answers) {
        if (answer.job) {
            ++cancelled;
            EXPECT_EQ((*answer.job)["status"], "cancelled");
        } else {
            EXPECT_EQ(answer.refusal, ALREADY_FINISHED);
        }
    }
    EXPECT_EQ(cancelled, 1);
    expect_files_gone(job_id);
    blocker_gate.open();
    EXPECT_EQ(session.wait_for_status(blocker, FINAL_OR_PARKED)["status"], "printed");
    EXPECT_EQ(session.job(job_id)["status"], "cancelled");
    EXPECT_EQ(session.printing().documents().size(), 1u); // the blocker's only
}

TEST_F(RaceTest, OfSixteenSimultaneousRetriesOneQueuesTheJobAndItPrintsOnce) {
    session.printing().update_printer(OFFICE_PRINTER, [](PrinterScript& script) {
        script.start_doc_error = platform::ERROR_ACCESS_DENIED;
    });
    const std::string job_id = session.submit(session.ready_preparation(), OFFICE_PRINTER);
    ASSERT_EQ(session.wait_for_status(job_id, FINAL_OR_PARKED)["status"], "failed");
    session.printing().update_printer(
        OFFICE_PRINTER, [](PrinterScript& script) { script.start_doc_error.reset(); });

    // The dispatcher takes the job up as soon as the first retry is written:
    // the other retries race it as well as each other.
    const std::vector<std::function<Json()>> retries(16, [&] { return manager().retry(job_id); });
    const std::vector<Answer> answers = race(db_path(), retries);

    int queued = 0;
    for (const Answer& answer : answers) {
        if (answer.job) {
            ++queued;
            EXPECT_EQ((*answer.job)["error"], nullptr);
        } else {
            EXPECT_EQ(answer.refusal, CANNOT_RETRY);
        }
    }
    EXPECT_EQ(queued, 1);
    const Json job = session.wait_for_status(job_id, FINAL_OR_PARKED);
    EXPECT_EQ(job["status"], "printed");
    EXPECT_EQ(job["attempts"], 2);
    std::this_thread::sleep_for(300ms); // a second worker would have started by now
    const auto documents = session.printing().documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].end, DocumentEnd::ended);
    EXPECT_EQ(session.job(job_id)["attempts"], 2);
}

// Refresh and cancel of one parked job, in both orders of their writes. The
// spooler reports the job printed by now, so a monitor that followed it
// after the cancel would record "printed".
TEST_F(RaceTest, RefreshRacingCancelEndsCancelledWithTheSpoolerJobCancelled) {
    for (const bool cancel_first : {true, false}) {
        SCOPED_TRACE(cancel_first ? "cancel written first" : "refresh written first");
        const std::string job_id = attention_job();
        const std::uint32_t number = spool_number(session.job(job_id));
        session.printing().mark_printed(number);
        // A monitor started by the refresh waits inside its first query until
        // the cancel has answered.
        Gate& query = gates.emplace_back();
        session.printing().on_get_job([&](const JobQuery& asked) {
            if (asked.job_id == number) {
                query.wait();
            }
        });
        const auto cancel = [&] { return manager().cancel(job_id); };
        const auto refresh = [&] { return manager().refresh_submitted(job_id); };
        const std::vector<Answer> answers =
            cancel_first ? race(db_path(), {cancel, refresh}) : race(db_path(), {refresh, cancel});
        query.open();
        const Answer& cancelled = answers[cancel_first ? 0 : 1];

        ASSERT_TRUE(cancelled.job) << cancelled.refusal;
        EXPECT_EQ(session.wait_for_status(job_id, FINAL_OR_PARKED)["status"], "cancelled");
        EXPECT_TRUE(session.printing().job_cancelled(number));
        expect_files_gone(job_id);
        // Still cancelled once every thread of the job has ended.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(session.job(job_id)["status"], "cancelled");
        session.printing().on_get_job({});
    }
}

// A cancel that reaches a job being followed: when the spooler has already
// said "printed", that stands; when the job leaves the spooler's queue only
// because the cancel removed it, the job is cancelled, not printed.
TEST_F(RaceTest, CancelRacingTheEndOfFollowingKeepsWhatTheSpoolerSaidFirst) {
    struct Case {
        const char* name;
        bool spooler_printed_first;
        const char* final_status;
    };
    for (const Case& c : {Case{"printed before the cancel", true, "printed"},
                          Case{"removed by the cancel", false, "cancelled"}}) {
        SCOPED_TRACE(c.name);
        session.printing().update_printer(OFFICE_PRINTER, [](PrinterScript& script) {
            script.new_job_script = {JobStep::with_status(0)}; // printing
        });
        const std::string job_id = session.submit_file("a.pdf", pdf_bytes(), OFFICE_PRINTER);
        Json job = session.wait_for_status(job_id, {"spooling"});
        ASSERT_TRUE(eventually([&] {
            job = session.job(job_id);
            return spool_number(job) != 0 && session.printing().job_queries(spool_number(job)) > 0;
        }));
        const std::uint32_t number = spool_number(job);

        Answer answer;
        if (c.spooler_printed_first) {
            // The worker has its answer and waits to write it.
            HeldWrites held(db_path());
            session.printing().mark_printed(number);
            ASSERT_TRUE(eventually([&] { return session.printing().job_queries(number) > 1; }));
            std::this_thread::sleep_for(50ms);
            answer = answer_of([&] { return manager().cancel(job_id); });
        } else {
            // The worker waits inside its next query for the cancel.
            Gate& query = gates.emplace_back();
            session.printing().on_get_job([&](const JobQuery& asked) {
                if (asked.job_id == number) {
                    query.wait();
                }
            });
            ASSERT_TRUE(query.wait_for_arrival());
            answer = answer_of([&] { return manager().cancel(job_id); });
            query.open();
        }
        ASSERT_TRUE(answer.job) << answer.refusal;
        EXPECT_EQ((*answer.job)["status"], "spooling");

        job = session.wait_for_status(job_id, FINAL_OR_PARKED);
        EXPECT_EQ(job["status"], c.final_status);
        expect_files_gone(job_id);
        session.printing().on_get_job({});
    }
}

TEST_F(RaceTest, CancellingAnAttentionJobCancelsItsSpoolerJob) {
    const std::string job_id = attention_job();
    const std::uint32_t number = spool_number(session.job(job_id));

    const Reply reply = session.control(job_id, "cancel");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["job"]["status"], "cancelled");
    EXPECT_EQ(session.printing().cancel_requests(number), 1);
    EXPECT_TRUE(session.printing().job_cancelled(number));
    expect_files_gone(job_id);
}

} // namespace
} // namespace orvik::testing
