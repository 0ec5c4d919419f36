/*
 * Tests the job table of the store: creating jobs singly and in batches, listing them, updating
 * and moving them between statuses, recovery after an interruption, and cleanup. The fixture
 * creates jobs through the store and then rewrites columns with raw SQL to reach ages and statuses
 * a test needs. Results are checked both through the returned records and in the raw rows, so that
 * a refused change can be shown to have written nothing. The last part traces the SQL that the
 * store runs and checks that the lists use their indexes.
 */
#include "store/store_fixture.hpp"

#include "services/store/sqlite/error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvik::testing_store {
namespace {

// Holds Arabic text, several value types and an unsorted member order, so a round trip shows any
// escaping, conversion or reordering.
const Json ARABIC_SETTINGS = Json::parse(R"({"paper_size": "A4", "page_range": "١-٣، ٥",
                                             "header_text": "فاتورة رقم ٧",
                                             "copies": 2, "duplex": "long", "booklet": false})");

// A timestamp well before any the store writes during a test.
const std::string LONG_AGO = "2020-01-01T00:00:00+00:00";

class JobsTest : public StoreTest {
  protected:
    // The source path is derived from the id, which lets later tests recognise a complete record
    // by its id alone.
    Json add_job(const std::string& id, const Json& settings = ARABIC_SETTINGS) {
        return store_.create_job({.job_id = id,
                                  .batch_id = "batch-1",
                                  .filename = "تقرير.pdf",
                                  .printer_name = "Office Printer",
                                  .settings = settings,
                                  .source_path = "/data/spool/" + id + "/source.pdf",
                                  .prepared_path = std::nullopt,
                                  .preparation_id = std::nullopt});
    }
    // Overwrites columns of one row; `assignments` is literal SQL.
    void set_columns(const std::string& id, const std::string& assignments) {
        // The id is pasted into the statement, so this helper works only for ids without a quote.
        raw().execute("UPDATE jobs SET " + assignments + " WHERE id = '" + id + "'");
    }
    // Creation goes through the store, so the columns not named in assignments keep the values a
    // real new job has.
    void add_job_with(const std::string& id, const std::string& assignments) {
        add_job(id);
        set_columns(id, assignments);
    }
    // Uses the same timestamp format as the store, so the text compares correctly with stored
    // times.
    static std::string days_ago(int days) {
        return utc_timestamp(std::chrono::system_clock::now() - std::chrono::days(days));
    }
    static std::vector<std::string> ids_of(const Json& records) {
        std::vector<std::string> ids;
        for (const auto& record : records) {
            ids.push_back(record.at("id"));
        }
        return ids;
    }
    // Used where a result is compared without regard to its order; takes a copy and leaves the
    // caller's list as it was.
    static std::vector<std::string> sorted(std::vector<std::string> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(JobsTest, ANewJobIsQueuedWithDefaults) {
    const Json record = add_job("job-1");
    // Comparing dumps checks member order as well as values. The creation time is taken from the
    // record itself, and updated_at must repeat it exactly, so both have to come from one reading
    // of the clock.
    EXPECT_EQ(record.dump(), Json({{"id", "job-1"},
                                   {"batch_id", "batch-1"},
                                   {"filename", "تقرير.pdf"},
                                   {"printer_name", "Office Printer"},
                                   {"status", "queued"},
                                   {"source_path", "/data/spool/job-1/source.pdf"},
                                   {"prepared_path", nullptr},
                                   {"error", nullptr},
                                   {"progress_current", 0},
                                   {"progress_total", 0},
                                   {"spool_job_id", nullptr},
                                   {"preparation_id", nullptr},
                                   {"attempts", 0},
                                   {"created_at", record.at("created_at")},
                                   {"updated_at", record.at("created_at")},
                                   {"settings", ARABIC_SETTINGS}})
                                 .dump());
    EXPECT_FALSE(record.at("created_at").get<std::string>().empty());
    EXPECT_EQ(store_.get_job("job-1"), record);
    EXPECT_EQ(store_.get_job("job-2"), std::nullopt);
}

TEST_F(JobsTest, AJobOfAPreparationStoresItsPreparationAndPdf) {
    // No settings are given: the record then shows an empty object, and the column holds the text
    // {} instead of NULL.
    const Json record = store_.create_job({.job_id = "job-1",
                                           .batch_id = "batch-1",
                                           .filename = "document.pdf",
                                           .printer_name = "Office Printer",
                                           .source_path = "/data/prep/prepared.pdf",
                                           .prepared_path = "/data/prep/prepared.pdf",
                                           .preparation_id = "prep-1"});
    EXPECT_EQ(record.at("prepared_path"), "/data/prep/prepared.pdf");
    EXPECT_EQ(record.at("preparation_id"), "prep-1");
    EXPECT_EQ(record.at("settings"), Json::object());
    EXPECT_EQ(raw().value("SELECT settings_json FROM jobs"), "{}");
}

TEST_F(JobsTest, ADuplicateIdIsADatabaseError) {
    add_job("job-1");
    EXPECT_THROW(add_job("job-1"), sqlite::SqliteError);
    EXPECT_EQ(raw().value("SELECT COUNT(*) FROM jobs"), 1);
}

TEST_F(JobsTest, ABatchIsStoredWholeOrNotAtAll) {
    // Leaves out settings and the optional paths; ids are the only thing that varies, so a
    // repeated id is what makes an insert fail.
    const auto job = [](const std::string& id) {
        return NewJob{.job_id = id,
                      .batch_id = "batch-2",
                      .filename = "a.pdf",
                      .printer_name = "Office Printer",
                      .source_path = "/data/spool/" + id + "/source.pdf"};
    };
    const std::vector<Json> records = store_.create_jobs({job("job-a"), job("job-b")});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["id"], "job-a");
    EXPECT_EQ(records[1]["id"], "job-b");
    EXPECT_EQ(records[1]["status"], "queued");

    // The last job of each batch fails to insert: nothing of its batch stays.
    EXPECT_THROW(store_.create_jobs({job("job-c"), job("job-d"), job("job-c")}),
                 sqlite::SqliteError);
    // Here the clash is with a job from an earlier batch, while the case above repeats an id
    // within its own batch. In both, the jobs before the clash must be rolled back, which leaves
    // the two rows of the first batch.
    EXPECT_THROW(store_.create_jobs({job("job-e"), job("job-a")}), sqlite::SqliteError);
    EXPECT_EQ(raw().value("SELECT COUNT(*) FROM jobs"), 2);
}

TEST_F(JobsTest, SettingsAreStoredAsWrittenAndReadBack) {
    add_job("job-1");
    const std::string stored = raw().value("SELECT settings_json FROM jobs").get<std::string>();
    // The Arabic text must appear literally in the column. Escaped text would parse back to the
    // same value, so reading the record alone could not show the difference.
    EXPECT_NE(stored.find("١-٣، ٥"), std::string::npos) << stored;
    EXPECT_NE(stored.find("فاتورة رقم ٧"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("\\u"), std::string::npos) << stored;
    // Member order is kept, both in the text and in the record.
    EXPECT_EQ(Json::parse(stored).dump(), ARABIC_SETTINGS.dump());
    EXPECT_EQ(store_.get_job("job-1")->at("settings").dump(), ARABIC_SETTINGS.dump());
}

TEST_F(JobsTest, SettingsTextIsParsedOnRead) {
    add_job("job-1");
    // An empty column reads as an empty settings object, whereas damaged text raises a parse
    // error. Since the job is queued, the same error comes out of next_queued, so one damaged row
    // fails the whole list.
    set_columns("job-1", "settings_json = ''");
    EXPECT_EQ(store_.get_job("job-1")->at("settings"), Json::object());
    EXPECT_EQ(store_.list_jobs().at(0).at("settings"), Json::object());

    set_columns("job-1", "settings_json = '{broken'");
    EXPECT_THROW(store_.get_job("job-1"), Json::parse_error);
    EXPECT_THROW(store_.next_queued(), Json::parse_error);
}

class JobListTest : public JobsTest {
  protected:
    // More than the largest list limit of 500, so that the upper clamp can be seen.
    static constexpr int ROWS = 600;

    // ROWS jobs "job-0001" … created one microsecond apart in that order but
    // inserted in another. Statuses are mixed unevenly, the newest jobs being
    // mostly "attention", and include one no other test uses.
    void SetUp() override {
        // Multiplying by 7919, which shares no factor with 600, gives each row a different
        // remainder and so a fixed shuffled insertion order: job-0600 has remainder 0 and goes in
        // first, job-0001 has 119. Insertion order therefore cannot pass for creation order. The
        // first matching CASE branch wins, so job 21 is queued although it is also divisible by 3.
        // Row 42 gets the fraction .000042.
        raw().execute("INSERT INTO jobs (id, batch_id, filename, printer_name, status, "
                      "settings_json, created_at, updated_at) "
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(ROWS) +
                      ") SELECT printf('job-%04d', i), 'batch', 'a.pdf', 'P', "
                      "CASE WHEN i % 7 = 0 THEN 'queued' WHEN i % 3 = 0 THEN 'failed' "
                      "WHEN i > 550 THEN 'attention' WHEN i < 20 THEN 'archived' "
                      "ELSE 'printed' END, '{}', "
                      "printf('2024-05-01T12:00:00.%06d+00:00', i), '2024-05-01T12:00:00+00:00' "
                      "FROM n ORDER BY (i * 7919) % " +
                      std::to_string(ROWS));
    }
    // The expected ids, counting down from the last row. The number is padded to four digits, so
    // newest(2) gives job-0600 and job-0599. The count must not exceed ROWS.
    static std::vector<std::string> newest(int count) {
        std::vector<std::string> ids;
        for (int i = ROWS; i > ROWS - count; --i) {
            ids.push_back("job-" + std::string(4 - std::to_string(i).size(), '0') +
                          std::to_string(i));
        }
        return ids;
    }
};

TEST_F(JobListTest, TheLimitIsClampedAndTheNewestComeFirst) {
    struct Case {
        std::int64_t limit;
        int returned;
    };
    // Limits are clamped to 1 through 500: both 0 and -5 return one row, and 501 returns 500.
    // Without an argument the limit is 100.
    for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{10, 10}, Case{60, 60},
                          Case{500, 500}, Case{501, 500}, Case{10000, 500}}) {
        EXPECT_EQ(ids_of(store_.list_jobs(c.limit)), newest(c.returned)) << "limit " << c.limit;
    }
    EXPECT_EQ(ids_of(store_.list_jobs()), newest(100));
}

TEST_F(JobListTest, ListedRecordsAreCompleteJobRecords) {
    const Json listed = store_.list_jobs(1).at(0);
    // A list entry must equal the record fetched by id, so callers need no second lookup for
    // missing members.
    EXPECT_EQ(listed, store_.get_job(listed.at("id")));
}

TEST_F(JobsTest, JobsCreatedAtTheSameTimeStillFillTheLimit) {
    for (const char* id : {"same-a", "same-b", "same-c"}) {
        add_job_with(id, "created_at = '2024-05-01T12:00:01+00:00'");
    }
    // Makes the tie span two statuses: two of the jobs with equal times are queued and one is
    // failed.
    set_columns("same-c", "status = 'failed'");
    add_job_with("older", "created_at = '2024-05-01T12:00:00+00:00'");

    const std::vector<std::string> same{"same-a", "same-b", "same-c"};
    // Which two of the three come back is left open, as is their order; they just have to be
    // distinct members of the tied group. std::includes needs both ranges sorted and would not
    // accept one id returned twice.
    const auto two = sorted(ids_of(store_.list_jobs(2)));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(std::includes(same.begin(), same.end(), two.begin(), two.end()))
        << ::testing::PrintToString(two);
    EXPECT_EQ(sorted(ids_of(store_.list_jobs(3))), same);
    const auto all = ids_of(store_.list_jobs(4));
    ASSERT_EQ(all.size(), 4u);
    // The job one second older must come after the whole tied group, and only once the limit has
    // room for a fourth row.
    EXPECT_EQ(all.back(), "older");
}

TEST_F(JobsTest, QueuedAndStatusListsAreOldestFirst) {
    add_job_with("queued-late", "created_at = '2024-05-01T12:00:03+00:00'");
    add_job_with("queued-early", "created_at = '2024-05-01T12:00:01+00:00'");
    add_job_with("printed-first", "status = 'printed', created_at = '2024-05-01T12:00:00+00:00'");
    add_job_with("preparing", "status = 'preparing', created_at = '2024-05-01T12:00:02+00:00'");
    // A retried job is queued again but keeps its place by creation time.
    add_job_with("queued-retried", "created_at = '2024-05-01T12:00:02.5+00:00', "
                                   "updated_at = '2024-05-02T00:00:00+00:00', attempts = 1");
    add_job_with("printed-last", "status = 'printed', created_at = '2024-05-01T12:00:09+00:00'");

    // The retried job has a fraction, 12:00:02.5, which sorts as text between 01 and 03. Its later
    // updated_at must not move it to the end.
    const std::vector<std::string> queued{"queued-early", "queued-retried", "queued-late"};
    EXPECT_EQ(ids_of(store_.next_queued()), queued);

    struct Case {
        std::string status;
        std::vector<std::string> ids;
    };
    // The two empty results cover a status that no job has and a known status in the wrong case,
    // so matching is case-sensitive.
    for (const Case& c :
         {Case{"queued", queued}, Case{"printed", {"printed-first", "printed-last"}},
          Case{"preparing", {"preparing"}}, Case{"spooling", {}}, Case{"Queued", {}}}) {
        EXPECT_EQ(ids_of(store_.list_by_status(c.status)), c.ids) << c.status;
    }
    // ids_of would also give an empty list for a JSON null, so the type is checked separately: an
    // empty result has to be an array.
    EXPECT_TRUE(store_.next_queued().is_array());
    EXPECT_TRUE(store_.list_by_status("spooling").is_array());
}

TEST_F(JobsTest, AnEmptyStoreListsEmptyArrays) {
    for (const Json& records : {store_.list_jobs(), store_.next_queued(),
                                store_.list_by_status("printed"), store_.cleanup(7)}) {
        EXPECT_EQ(records, Json::array());
    }
}

TEST_F(JobsTest, UpdatesApplyOnlyTheAllowedFields) {
    const Json created = add_job("job-1");
    // Sets the old time directly, so that the refreshed updated_at can be told apart from one that
    // was left alone.
    set_columns("job-1", "updated_at = '" + LONG_AGO + "'");

    // Nine of these fields may be changed. The rest, from id onwards, must be ignored without an
    // error, including the caller's own updated_at, which the store sets itself.
    const auto updated = store_.update_job("job-1", {{"status", "spooling"},
                                                     {"error", "الطابعة غير متصلة"},
                                                     {"attempts", 2},
                                                     {"source_path", "/s.pdf"},
                                                     {"prepared_path", "/p.pdf"},
                                                     {"preparation_id", "prep-9"},
                                                     {"spool_job_id", 57},
                                                     {"progress_total", 12},
                                                     {"progress_current", 3},
                                                     {"id", "job-9"},
                                                     {"batch_id", "batch-9"},
                                                     {"filename", "other.pdf"},
                                                     {"printer_name", "Other"},
                                                     {"settings", Json::object()},
                                                     {"settings_json", "{}"},
                                                     {"created_at", LONG_AGO},
                                                     {"updated_at", LONG_AGO}});
    ASSERT_TRUE(updated);
    // The expected record is the created one with the allowed changes merged in. Members keep
    // their positions, so the dump comparison also shows that an update does not reorder the
    // record.
    Json expected = created;
    expected.update(Json{{"status", "spooling"},
                         {"error", "الطابعة غير متصلة"},
                         {"attempts", 2},
                         {"source_path", "/s.pdf"},
                         {"prepared_path", "/p.pdf"},
                         {"preparation_id", "prep-9"},
                         {"spool_job_id", 57},
                         {"progress_total", 12},
                         {"progress_current", 3},
                         {"updated_at", updated->at("updated_at")}});
    EXPECT_EQ(updated->dump(), expected.dump());
    // The caller asked for LONG_AGO, so a time no earlier than the creation shows that the store
    // used its own clock.
    EXPECT_GE(updated->at("updated_at").get<std::string>(), created.at("created_at"));
    EXPECT_EQ(raw().value("SELECT settings_json FROM jobs"), ARABIC_SETTINGS.dump());
    EXPECT_EQ(store_.get_job("job-9"), std::nullopt);
}

TEST_F(JobsTest, AnUpdateWithNothingAllowedWritesNothing) {
    add_job("job-1");
    set_columns("job-1", "updated_at = '" + LONG_AGO + "'");
    const Json before = raw().rows("SELECT * FROM jobs");

    // Covers a forbidden field, no fields, null in place of an object, and a field name that
    // contains SQL. Each returns the current record, and even updated_at stays, because with
    // nothing left to change there is no write.
    for (const Json& fields :
         {Json{{"printer_name", "Other"}}, Json::object(), Json(nullptr),
          Json{{"status; DROP TABLE jobs; --", "queued"}, {"filename", "x.pdf"}}}) {
        const auto record = store_.update_job("job-1", fields);
        ASSERT_TRUE(record) << fields.dump();
        EXPECT_EQ(record->at("updated_at"), LONG_AGO) << fields.dump();
        EXPECT_EQ(record->at("printer_name"), "Office Printer") << fields.dump();
        EXPECT_EQ(raw().rows("SELECT * FROM jobs"), before) << fields.dump();
    }
}

TEST_F(JobsTest, AnUpdateOfAMissingIdCreatesNothing) {
    // The first call carries an allowed field and the second none. Both must report the missing
    // id, so the path without a write still has to look the row up.
    EXPECT_EQ(store_.update_job("missing", {{"status", "printed"}}), std::nullopt);
    EXPECT_EQ(store_.update_job("missing", {{"printer_name", "Other"}}), std::nullopt);
    EXPECT_EQ(raw().value("SELECT COUNT(*) FROM jobs"), 0);
}

TEST_F(JobsTest, NullClearsAStoredValue) {
    add_job("job-1");
    store_.update_job("job-1", {{"spool_job_id", 57}, {"error", "تعذرت الطباعة"}});
    // typeof tells a real SQL NULL from the text "null", and an integer from its digits stored as
    // text. The record alone might hide such a difference.
    ASSERT_EQ(raw().value("SELECT typeof(spool_job_id) || ' ' || typeof(error) FROM jobs"),
              "integer text");

    const auto cleared =
        store_.update_job("job-1", {{"spool_job_id", nullptr}, {"error", nullptr}});
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->at("spool_job_id").is_null());
    EXPECT_TRUE(cleared->at("error").is_null());
    EXPECT_EQ(raw().value("SELECT typeof(spool_job_id) || ' ' || typeof(error) FROM jobs"),
              "null null");
}

TEST_F(JobsTest, ATransitionAppliesOnlyFromTheStatusesItNames) {
    struct Case {
        const char* name;
        std::string stored;
        // The statuses the job may be in when the change is made. The stored status is tested
        // against this set, so a caller that acts on an outdated reading changes nothing.
        JobStatusSet from;
        bool applies;
    };
    const std::vector<Case> cases = {
        {"from the one status read", "queued", {JobStatus::queued}, true},
        {"from one of several", "attention", {JobStatus::submitted, JobStatus::attention}, true},
        {"moved on meanwhile", "printed", {JobStatus::spooling}, false},
        {"another of the set's neighbours", "preparing", {JobStatus::queued}, false},
    };
    for (const Case& c : cases) {
        add_job_with("job-1", "status = '" + c.stored + "', updated_at = '" + LONG_AGO + "'");
        const Json before = raw().rows("SELECT * FROM jobs");
        // The extra fields follow the same rule as update_job: error is written along with the
        // status, and printer_name is ignored.
        EXPECT_EQ(store_.transition_job("job-1", c.from, JobStatus::cancelled,
                                        {{"error", "ألغيت"}, {"printer_name", "ignored"}}),
                  c.applies)
            << c.name;
        const JobRecord after = *store_.find_job("job-1");
        if (c.applies) {
            EXPECT_EQ(after.status, JobStatus::cancelled) << c.name;
            EXPECT_EQ(after.error, "ألغيت") << c.name;
            EXPECT_EQ(after.printer_name, "Office Printer") << c.name;
            EXPECT_NE(after.updated_at, LONG_AGO) << c.name;
        } else {
            // A refused transition leaves the whole row alone, including updated_at and the error
            // text passed with it.
            EXPECT_EQ(raw().rows("SELECT * FROM jobs"), before) << c.name;
        }
        // Each case creates job-1 again, and a leftover row would make the next insert fail as a
        // duplicate.
        raw().execute("DELETE FROM jobs");
    }
    EXPECT_FALSE(store_.transition_job("missing", {JobStatus::queued}, JobStatus::preparing));
    EXPECT_EQ(raw().value("SELECT COUNT(*) FROM jobs"), 0);
}

TEST_F(JobsTest, OfSimultaneousTransitionsFromOneStatusExactlyOneApplies) {
    add_job_with("job-1", "status = 'failed'");
    std::atomic<int> applied{0};
    std::vector<std::thread> threads;
    for (int index = 0; index < 16; ++index) {
        threads.emplace_back([&] {
            // The target status queued is not in the set of allowed starting statuses. After the
            // first thread succeeds, the other fifteen find the job queued and get false. If the
            // check and the write were separate steps, several threads could see failed and all
            // report success.
            if (store_.transition_job("job-1", {JobStatus::failed, JobStatus::cancelled},
                                      JobStatus::queued, {{"error", nullptr}})) {
                ++applied;
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads must be joined before the counter is read, and before the local variables
        // they capture by reference go out of scope.
        thread.join();
    }
    EXPECT_EQ(applied.load(), 1);
    EXPECT_EQ(store_.find_job("job-1")->status, JobStatus::queued);
}

TEST_F(JobsTest, TheCompletionTimeIsKeptInTheRowButNotInTheRecord) {
    add_job("job-1");
    // The second call names a status the job does not have, so it returns false and the completion
    // time set by the first call stays. The time is visible in the raw row and in the record from
    // find_job, but not in the JSON from get_job or list_jobs.
    EXPECT_TRUE(store_.update_job_while("job-1", {JobStatus::queued},
                                        {{"spool_completed_at", "2024-05-01T12:30:00+00:00"}}));
    EXPECT_FALSE(
        store_.update_job_while("job-1", {JobStatus::spooling}, {{"spool_completed_at", nullptr}}));
    EXPECT_EQ(raw().value("SELECT spool_completed_at FROM jobs"), "2024-05-01T12:30:00+00:00");
    EXPECT_FALSE(store_.get_job("job-1")->contains("spool_completed_at"));
    EXPECT_FALSE(store_.list_jobs()[0].contains("spool_completed_at"));
    EXPECT_EQ(store_.find_job("job-1")->spool_completed_at, "2024-05-01T12:30:00+00:00");
}

TEST_F(JobsTest, ValuesAreBoundNotPastedIntoSql) {
    // The quote would end a pasted literal and the rest would drop the table. Reading the job back
    // under this same id shows that creating, updating and fetching all treat it as a value.
    const std::string id = "x'); DROP TABLE jobs; --";
    add_job(id);
    store_.update_job(id, {{"error", "'; DELETE FROM jobs; --"}});
    const auto record = store_.get_job(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("error"), "'; DELETE FROM jobs; --");
}

TEST_F(JobsTest, RecoveryRequeuesOnlyJobsThatNeverReachedTheSpooler) {
    struct Case {
        std::string id;
        std::string status;
        std::string spool_job_id; // literal SQL
        bool requeued;
    };
    // A preparing job is requeued whether or not it has a spool number. A spooling job is requeued
    // only when the number is NULL; 0 is a stored number like 57, so that job stays as it is.
    // Requeuing a job that did reach the spooler could print it twice.
    const std::vector<Case> cases{
        {"preparing", "preparing", "NULL", true},
        {"spooling-unnumbered", "spooling", "NULL", true},
        {"spooling-zero", "spooling", "0", false},
        {"spooling-57", "spooling", "57", false},
        {"preparing-numbered", "preparing", "57", true},
        {"queued", "queued", "NULL", false},
        {"submitted", "submitted", "NULL", false},
        {"failed", "failed", "NULL", false},
    };
    for (const Case& c : cases) {
        // Every job starts with an error, attempts, a prepared path and some progress, so the
        // checks after recovery can tell columns that are reset from columns that are kept.
        add_job_with(c.id, "status = '" + c.status + "', spool_job_id = " + c.spool_job_id +
                               ", error = 'انقطع', attempts = 2, prepared_path = '/p.pdf', "
                               "progress_current = 3, progress_total = 5, updated_at = '" +
                               LONG_AGO + "'");
    }

    store_.recover_interrupted();

    for (const Case& c : cases) {
        const auto job = store_.get_job(c.id);
        ASSERT_TRUE(job) << c.id;
        EXPECT_EQ(job->at("status"), c.requeued ? "queued" : c.status) << c.id;
        EXPECT_EQ(job->at("error"), c.requeued ? Json(nullptr) : Json("انقطع")) << c.id;
        // Only requeued jobs get a new updated_at; for the others the old time must survive.
        EXPECT_EQ(job->at("updated_at") != LONG_AGO, c.requeued) << c.id;
        // Recovery does not clear the number: the job preparing-numbered is queued again and still
        // holds 57.
        EXPECT_EQ(job->at("spool_job_id"),
                  Json::parse(c.spool_job_id == "NULL" ? "null" : c.spool_job_id))
            << c.id;
        EXPECT_EQ(job->at("attempts"), 2) << c.id;
        EXPECT_EQ(job->at("source_path"), "/data/spool/" + c.id + "/source.pdf") << c.id;
        EXPECT_EQ(job->at("prepared_path"), "/p.pdf") << c.id;
        EXPECT_EQ(job->at("progress_current"), 3) << c.id;
        EXPECT_EQ(job->at("progress_total"), 5) << c.id;
    }
}

TEST_F(JobsTest, CleanupDeletesAndReturnsOnlyOldFinalJobs) {
    struct Case {
        std::string id;
        std::string status;
        int days_old;
        bool deleted;
    };
    // Ages of 6 and 8 days lie on either side of the 7-day limit and stay clear of the exact
    // boundary, where the running time of the test would matter. Only printed, failed and
    // cancelled jobs are deleted; submitted and attention jobs stay even after 30 days. Age is
    // measured from updated_at.
    const std::vector<Case> cases{
        {"printed-8-days", "printed", 8, true},
        {"failed-8-days", "failed", 8, true},
        {"cancelled-8-days", "cancelled", 8, true},
        {"printed-6-days", "printed", 6, false},
        {"submitted-30-days", "submitted", 30, false},
        {"attention-30-days", "attention", 30, false},
        {"queued-30-days", "queued", 30, false},
        {"spooling-30-days", "spooling", 30, false},
        {"printed-now", "printed", 0, false},
    };
    std::vector<std::string> deleted;
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        add_job_with(c.id,
                     "status = '" + c.status + "', updated_at = '" + days_ago(c.days_old) + "'");
        (c.deleted ? deleted : kept).push_back(c.id);
    }

    const Json removed = store_.cleanup(7);

    ASSERT_TRUE(removed.is_array());
    // Compared without regard to order, since cleanup is only required here to return the right
    // set.
    EXPECT_EQ(sorted(ids_of(removed)), sorted(deleted));
    for (const auto& record : removed) {
        // Full records, so the caller can remove the job's files.
        EXPECT_EQ(record.at("source_path"),
                  "/data/spool/" + record.at("id").get<std::string>() + "/source.pdf");
        // The rows are already deleted at this point, so these records are the last source of the
        // settings and paths.
        EXPECT_EQ(record.at("settings"), ARABIC_SETTINGS);
        EXPECT_FALSE(record.contains("settings_json"));
    }
    std::vector<std::string> remaining;
    for (const auto& row : raw().rows("SELECT id FROM jobs")) {
        remaining.push_back(row.at("id"));
    }
    EXPECT_EQ(sorted(remaining), sorted(kept));

    // The first call removed the rows themselves, so nothing is left to report a second time.
    EXPECT_EQ(store_.cleanup(7), Json::array());
}

// Records, for every statement that SQLite connections opened in its scope
// finish, the SQL text, whether it only reads, and how often it sorted or
// stepped through a full scan.
// SQLite offers no per-connection hook for connections the store opens, so
// the recorder goes through a process-wide auto extension.
class StatementRecorder {
  public:
    // What is kept of one finished statement. The SQL is copied, because SQLite's own text lasts
    // only as long as the statement.
    struct Run {
        std::string sql;
        bool read_only;
        int sorts;
        int full_scan_steps;
    };

    // The recorder is made current before the extension is registered, so a connection opened
    // right afterwards already finds it. Connections that were open earlier are not traced, which
    // means the code under observation has to open its connection within the recorder's lifetime.
    // The cast is needed because SQLite declares the entry point without parameters, though it
    // calls it with three.
    StatementRecorder() {
        std::lock_guard hold(active_lock());
        active() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_open));
    }
    // Unregistering comes first, so later connections no longer reach on_open; one already on its
    // way there finds either the recorder or null under the lock. Connections traced so far keep a
    // plain pointer to this object, so they must not finish statements after it is gone.
    ~StatementRecorder() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&on_open));
        std::lock_guard hold(active_lock());
        active() = nullptr;
    }
    // The global pointer and the trace callbacks hold this object's address, so a copy would not
    // be the one that receives the runs.
    StatementRecorder(const StatementRecorder&) = delete;
    StatementRecorder& operator=(const StatementRecorder&) = delete;

    // The finished statements that read the jobs table.
    std::vector<Run> job_selects() const {
        // Returns copies made under the lock, so the result can be used after the recorder has
        // been destroyed. The read-only test leaves out a DELETE FROM jobs, which contains the
        // same text.
        std::lock_guard hold(runs_lock_);
        std::vector<Run> selects;
        for (const Run& run : runs_) {
            if (run.read_only && run.sql.find("FROM jobs") != std::string::npos) {
                selects.push_back(run);
            }
        }
        return selects;
    }

  private:
    // Holds the one current recorder for the process. A second recorder alive at the same time
    // would replace the first, so scopes must not overlap.
    static StatementRecorder*& active() {
        static StatementRecorder* recorder = nullptr;
        return recorder;
    }
    static std::mutex& active_lock() {
        static std::mutex lock;
        return lock;
    }
    // SQLite calls this for each new connection while the extension is registered. It has to
    // return SQLITE_OK even when there is no recorder, because an error code would make opening
    // the connection fail.
    static int on_open(sqlite3* db, char**, const sqlite3_api_routines*) {
        std::lock_guard hold(active_lock());
        if (active() != nullptr) {
            // The profile event fires when a statement finishes, at which point its counters are
            // complete. The recorder travels along as the context pointer, so on_finished needs no
            // global lookup.
            sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &on_finished, active());
        }
        return SQLITE_OK;
    }
    // For a profile event the third argument is the statement and the fourth points to the elapsed
    // time, which is not used. SQLite ignores the result but expects 0.
    static int on_finished(unsigned, void* context, void* statement, void*) {
        auto* recorder = static_cast<StatementRecorder*>(context);
        auto* finished = static_cast<sqlite3_stmt*>(statement);
        std::lock_guard hold(recorder->runs_lock_);
        // The values follow the member order of Run. sqlite3_sql gives the text with its
        // placeholders and not the bound values. The final 0 in the status calls reads a counter
        // without resetting it, so a statement that is run again reports the sum of its runs.
        recorder->runs_.push_back(
            {sqlite3_sql(finished), sqlite3_stmt_readonly(finished) != 0,
             sqlite3_stmt_status(finished, SQLITE_STMTSTATUS_SORT, 0),
             sqlite3_stmt_status(finished, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0)});
        return 0;
    }

    // Connections may finish statements on other threads, so the list needs its own lock; mutable
    // lets the const job_selects take it.
    mutable std::mutex runs_lock_;
    std::vector<Run> runs_;
};

TEST_F(JobsTest, StatusListsReadTheStatusIndexWithoutSorting) {
    int job = 0;
    // Three queued, two printed and one failed job, mixed so that neither list can be read as one
    // unbroken stretch of the table.
    for (const char* status : {"queued", "printed", "failed", "queued", "printed", "queued"}) {
        add_job_with("job-" + std::to_string(++job), std::string("status = '") + status + "'");
    }

    struct Case {
        std::string name;
        std::function<Json(JobStore&)> list;
    };
    for (const Case& c :
         {Case{"next_queued", [](JobStore& s) { return s.next_queued(); }},
          Case{"list_by_status", [](JobStore& s) { return s.list_by_status("printed"); }}}) {
        // Declared outside the inner block because the recorder has to be gone before the raw
        // queries below, while its results are still needed.
        std::vector<StatementRecorder::Run> selects;
        {
            StatementRecorder recorder;
            // A list without rows would show no sorting or scanning whatever the query looked
            // like, so the counters mean something only if rows came back.
            EXPECT_FALSE(c.list(store_).empty()) << c.name;
            selects = recorder.job_selects();
        }
        // Also guards the test itself: if the store reused a connection opened before the
        // recorder, nothing would be recorded and this would fail.
        ASSERT_EQ(selects.size(), 1u) << c.name;
        EXPECT_EQ(selects[0].sorts, 0) << c.name << ": " << selects[0].sql;
        EXPECT_EQ(selects[0].full_scan_steps, 0) << c.name << ": " << selects[0].sql;

        std::string plan;
        // The recorded SQL still has its placeholder, which is no obstacle, since EXPLAIN QUERY
        // PLAN describes the query without running it.
        for (const auto& step : raw().rows("EXPLAIN QUERY PLAN " + selects[0].sql)) {
            plan += step.at("detail").get<std::string>() + "\n";
        }
        // The counters show what one run did on six rows; the plan shows that the status is looked
        // up through the index, whatever the size of the table.
        EXPECT_NE(plan.find("USING INDEX idx_jobs_status_created (status=?)"), std::string::npos)
            << c.name << ":\n"
            << plan;
        // SQLite's plan mentions a temporary B-tree when it has to sort for ORDER BY, so its
        // absence means that the index already delivers creation order.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << c.name << ":\n" << plan;
    }
}

TEST_F(JobListTest, TheJobListDoesNotStepThroughTheWholeTable) {
    Json listed;
    std::vector<StatementRecorder::Run> selects;
    {
        StatementRecorder recorder;
        // Asks for the largest allowed limit, which still leaves 100 of the 600 rows unread. A
        // scan of the whole table would therefore exceed the bound of 500 steps below.
        listed = store_.list_jobs(500);
        selects = recorder.job_selects();
    }
    EXPECT_EQ(listed.size(), 500u);
    ASSERT_EQ(selects.size(), 1u);
    // Read along the creation index: no sort, and no more rows visited than
    // the limit, whatever the size of the table (600 rows here).
    EXPECT_EQ(selects[0].sorts, 0) << selects[0].sql;
    EXPECT_LE(selects[0].full_scan_steps, 500) << selects[0].sql;
}

} // namespace
} // namespace orvik::testing_store
