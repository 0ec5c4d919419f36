// The dispatcher's queue look-up and the job list against a store that holds
// 1,000 and 100,000 jobs: both must cost about the same at either size.
// Rows are mostly finished jobs, with five queued ones, as in a store that
// has run for months.
#include "common/random.hpp"
#include "services/store/job_store.hpp"
#include "services/store/sqlite/connection.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t QUEUED_JOBS = 5;
constexpr std::int64_t SECONDS_BETWEEN_JOBS = 26;

constexpr std::string_view SETTINGS_JSON =
    R"({"paper_size":"A4","orientation":"portrait","color":"monochrome","duplex":"long",)"
    R"("copies":1,"page_range":"١-٣، ٥","page_numbers":true,"scale":"fit",)"
    R"("pages_per_sheet":1,"booklet":false,"header_text":"فاتورة مبيعات"})";

// One INSERT of `rows` jobs (parameter 1), created SECONDS_BETWEEN_JOBS
// apart up to about now (parameter 2, Unix seconds of the first job). The
// newest QUEUED_JOBS are queued; of the rest about 75 % printed, 15 % failed,
// 8 % cancelled and 1 % each submitted and attention.
constexpr std::string_view FILL_SQL = R"sql(
INSERT INTO jobs (id, batch_id, filename, printer_name, status, settings_json, source_path,
                  prepared_path, error, progress_current, progress_total, spool_job_id,
                  preparation_id, attempts, created_at, updated_at)
WITH RECURSIVE
  n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1),
  job(i, id, status, created) AS (
    SELECT i,
           printf('%08x-%04x-4%03x-8%03x-%012d', (i * 2654435761) % 4294967296, i % 65536,
                  i % 4096, (i * 7) % 4096, i),
           CASE WHEN i > ?1 - ?4 THEN 'queued'
                WHEN i % 100 < 15 THEN 'failed'
                WHEN i % 100 < 23 THEN 'cancelled'
                WHEN i % 100 = 23 THEN 'submitted'
                WHEN i % 100 = 24 THEN 'attention'
                ELSE 'printed' END,
           ?2 + i * ?5
    FROM n)
SELECT id, printf('batch-%d', i / 3), printf('فاتورة-%d.pdf', i), printf('Printer %d', i % 4),
       status, ?3, '/data/spool/' || id || '/source.pdf', '/data/spool/' || id || '/prepared.pdf',
       CASE status WHEN 'failed' THEN 'تعذرت الطباعة' END,
       CASE WHEN status = 'queued' THEN 0 ELSE 4 END, CASE WHEN status = 'queued' THEN 0 ELSE 4 END,
       CASE WHEN status = 'queued' THEN NULL ELSE i END, NULL,
       CASE WHEN status = 'queued' THEN 0 ELSE 1 END,
       strftime('%Y-%m-%dT%H:%M:%S', created, 'unixepoch') || printf('.%06d+00:00', 1 + i % 999999),
       strftime('%Y-%m-%dT%H:%M:%S', created + 20, 'unixepoch') || printf('.%06d+00:00', 1 + i % 999999)
FROM job
)sql";

// A JobStore in a fresh temporary folder holding `rows` jobs; the folder is
// removed with the object.
class FilledStore {
  public:
    explicit FilledStore(std::int64_t rows)
        : folder_(fs::temp_directory_path() / ("orvik-bench-" + orvik::new_uuid4())),
          store_(folder_ / "jobs.db") {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const std::int64_t first = std::chrono::duration_cast<std::chrono::seconds>(now).count() -
                                   rows * SECONDS_BETWEEN_JOBS;
        orvik::sqlite::Connection connection(store_.db_path(), std::chrono::seconds(30));
        orvik::sqlite::Transaction transaction(connection);
        connection.prepare(FILL_SQL)
            .bind(1, rows)
            .bind(2, first)
            .bind(3, SETTINGS_JSON)
            .bind(4, QUEUED_JOBS)
            .bind(5, SECONDS_BETWEEN_JOBS)
            .run();
        transaction.commit();
    }
    ~FilledStore() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    FilledStore(const FilledStore&) = delete;
    FilledStore& operator=(const FilledStore&) = delete;

    orvik::JobStore& store() { return store_; }

  private:
    fs::path folder_;
    orvik::JobStore store_;
};

// Stores by row count, filled on first use so that a filtered run fills
// only what it measures.
class FilledStores {
  public:
    orvik::JobStore& with_rows(std::int64_t rows) {
        auto& slot = stores_[rows];
        if (!slot) {
            slot = std::make_unique<FilledStore>(rows);
        }
        return slot->store();
    }

  private:
    std::map<std::int64_t, std::unique_ptr<FilledStore>> stores_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    FilledStores stores;

    benchmark::RegisterBenchmark("BM_next_queued",
                                 [&stores](benchmark::State& state) {
                                     auto& store = stores.with_rows(state.range(0));
                                     for (auto _ : state) {
                                         const auto jobs = store.next_queued();
                                         if (static_cast<std::int64_t>(jobs.size()) !=
                                             QUEUED_JOBS) {
                                             state.SkipWithError("unexpected queue length");
                                             break;
                                         }
                                         benchmark::DoNotOptimize(jobs);
                                     }
                                 })
        ->ArgName("rows")
        ->Arg(1'000)
        ->Arg(100'000)
        ->Unit(benchmark::kMicrosecond);

    benchmark::RegisterBenchmark("BM_list_jobs_100",
                                 [&stores](benchmark::State& state) {
                                     auto& store = stores.with_rows(state.range(0));
                                     for (auto _ : state) {
                                         const auto jobs = store.list_jobs(100);
                                         if (jobs.size() != 100) {
                                             state.SkipWithError("unexpected list length");
                                             break;
                                         }
                                         benchmark::DoNotOptimize(jobs);
                                     }
                                 })
        ->ArgName("rows")
        ->Arg(1'000)
        ->Arg(100'000)
        ->Unit(benchmark::kMicrosecond);

    // The checks every request of a paired page makes: its origin, and for
    // the secured routes its token (which also notes the token's last use).
    benchmark::RegisterBenchmark("BM_is_origin_paired", [&stores](benchmark::State& state) {
        auto& store = stores.with_rows(1'000);
        store.add_client("https://bench.example", "bench-token");
        for (auto _ : state) {
            if (!store.is_origin_paired("https://bench.example")) {
                state.SkipWithError("origin not paired");
                break;
            }
        }
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_authorize", [&stores](benchmark::State& state) {
        auto& store = stores.with_rows(1'000);
        store.add_client("https://bench.example", "bench-token");
        for (auto _ : state) {
            if (!store.authorize("https://bench.example", "bench-token")) {
                state.SkipWithError("token refused");
                break;
            }
        }
    })->Unit(benchmark::kMicrosecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
