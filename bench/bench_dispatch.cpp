// Dispatch latency of the print queue and the cost of listing jobs in a big
// store, measured on a served agent over loopback HTTP.
//
//   bench_dispatch [jobs]        (default 300)
//
// 1. For each of `jobs` submissions (JSON form, one preparation, one free
//    printer): the time from the reply to POST /api/jobs to the worker's
//    first device call (CreateDC), with the dispatcher woken by notify.
// 2. GET /api/jobs (limit 100) and the dispatcher's queue look
//    (next_queued) with 1,000 and 100,000 job rows in the store.
#include "agent/app.hpp"
#include "common/random.hpp"
#include "services/store/job_store.hpp"

#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvik;
using Clock = std::chrono::steady_clock;

// One constant feeds the origin list given to create_app, the pairing request and the headers of
// later requests, so the three cannot drift apart.
constexpr const char* ORIGIN = "https://bench.example.test";

// One printer that prints everything at once; CreateDC is timestamped.
class InstantPrinting final : public platform::WindowsPrinting {
  public:
    std::string GetDefaultPrinter() override { return "Bench"; }
    std::vector<platform::PRINTER_INFO_1> EnumPrinters(std::uint32_t) override {
        return {{"Bench", "", ""}};
    }
    // The handle is a fixed non-zero token that no method here looks at, so ClosePrinter has
    // nothing to release.
    platform::PrinterHandle OpenPrinter(const std::string&) override {
        return platform::PrinterHandle{1};
    }
    platform::PRINTER_INFO_2 GetPrinter(platform::PrinterHandle) override {
        platform::PRINTER_INFO_2 info;
        info.pPrinterName = "Bench";
        info.pPortName = "LPT1";
        info.pDevMode = platform::DEVMODE{};
        return info;
    }
    void ClosePrinter(platform::PrinterHandle) override {}
    // Serves callers that ask for the count first and the names later: with a null `names` only
    // the count 1 comes back, otherwise the single name is stored too, so the count and the list
    // length agree.
    int DeviceCapabilities(const std::string&, const std::string&, std::uint16_t capability,
                           std::vector<std::string>* names) override {
        if (capability == platform::DC_PAPERNAMES) {
            if (names) {
                *names = {"A4"};
            }
            return 1;
        }
        return 1;
    }
    int DocumentProperties(platform::PrinterHandle, const std::string&, platform::DEVMODE&,
                           std::uint32_t) override {
        return platform::IDOK;
    }
    // Every status query answers "printed", so a job's end waits on no simulated device; the
    // polling loop in measure_dispatch depends on that.
    platform::JOB_INFO_1 GetJob(platform::PrinterHandle, std::uint32_t) override {
        platform::JOB_INFO_1 job;
        job.Status = platform::JOB_STATUS_PRINTED;
        return job;
    }
    bool SetJob(platform::PrinterHandle, std::uint32_t, std::uint32_t) override { return true; }
    std::vector<platform::JOB_INFO_1> EnumJobs(platform::PrinterHandle) override { return {}; }
    platform::DeviceContext CreateDC(const std::string&, const std::string&,
                                     const platform::DEVMODE&) override {
        {
            // The inner scope releases lock_ before notify_all, so a woken waiter can take it at
            // once.
            std::lock_guard hold(lock_);
            // Reading the clock under the lock keeps starts_ in time order even if two threads
            // create contexts together.
            starts_.push_back(Clock::now());
        }
        started_.notify_all();
        return platform::DeviceContext{1};
    }
    // Pre-increment makes the first job id 1, because StartDoc signals failure with zero or less.
    int StartDoc(platform::DeviceContext, const std::string&) override { return ++next_job_; }
    void StartPage(platform::DeviceContext) override {}
    void EndPage(platform::DeviceContext) override {}
    void EndDoc(platform::DeviceContext) override {}
    void AbortDoc(platform::DeviceContext) override {}
    int GetDeviceCaps(platform::DeviceContext, int index) override {
        return index == platform::LOGPIXELSX ? 150 : 600;
    }
    void StretchDIBits(platform::DeviceContext, int, int, int, int,
                       const platform::BitmapView&) override {}
    void DeleteDC(platform::DeviceContext) override {}

    // Waits for the n-th CreateDC (1-based) and returns its time.
    Clock::time_point wait_for_start(std::size_t n) {
        std::unique_lock hold(lock_);
        // The predicate tests the number of recorded starts, not the notification, so a CreateDC
        // that came before this call is not missed. There is no timeout: if the n-th start never
        // comes, this blocks for good. With three starts recorded, n = 3 returns starts_[2].
        started_.wait(hold, [&] { return starts_.size() >= n; });
        return starts_[n - 1];
    }

  private:
    std::mutex lock_;
    std::condition_variable started_;
    // Guarded by lock_ and never cleared, so a position in it counts CreateDC calls over the
    // object's whole life.
    std::vector<Clock::time_point> starts_;
    std::atomic<int> next_job_{0};
};

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// Inserts `rows` finished jobs straight through SQLite, in one transaction.
void fill_jobs(const fs::path& db, int rows) {
    sqlite3* connection = nullptr;
    sqlite3_open(db.c_str(), &connection);
    // Without the explicit transaction SQLite would commit every row on its own, which is very
    // slow for 100,000 rows.
    sqlite3_exec(connection, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(connection,
                       "INSERT INTO jobs (id, batch_id, filename, printer_name, status, "
                       "settings_json, created_at, updated_at) VALUES (?, 'b', 'f.pdf', 'Bench', "
                       "?, '{}', ?, ?)",
                       -1, &insert, nullptr);
    for (int row = 0; row < rows; ++row) {
        // Stamps climb by about a second per row: with 1,000 rows, row 0 is 1,000 seconds old and
        // row 999 one second old.
        const std::string id = new_uuid4();
        const std::string stamp =
            utc_timestamp(std::chrono::system_clock::now() - std::chrono::seconds(rows - row));
        // SQLITE_TRANSIENT makes SQLite copy the text, as `id` and `stamp` die with this
        // iteration; the status literals outlive the statement and can be bound as SQLITE_STATIC.
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        // No row is queued, so the agent opened on this store finds nothing to print while it is
        // being timed.
        sqlite3_bind_text(insert, 2, row % 3 == 0 ? "failed" : "printed", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, stamp.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, stamp.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // A stepped statement must be reset before it takes new bindings for the next row.
        sqlite3_reset(insert);
    }
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // one open.
    sqlite3_finalize(insert);
    sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(connection);
}

// Times each call separately and returns the lower middle for an even count: 30 runs give index 14
// of the sorted times. `runs` must be at least 1.
template <typename F> double median_ms(int runs, F&& work) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return percentile(times, 0.5);
}

struct Agent {
    fs::path dir;
    // The app reaches this object by reference through setup.modules, so it is declared before
    // `app` and destroyed after it.
    InstantPrinting printing;
    std::unique_ptr<App> app;
    std::unique_ptr<BackgroundServer> server;
    std::unique_ptr<httplib::Client> client;
    httplib::Headers headers;

    explicit Agent(fs::path data_dir) : dir(std::move(data_dir)) {
        PrintingSetup setup;
        setup.modules = [this]() -> platform::WindowsPrinting& { return printing; };
        app = create_app(
            dir, [](const std::string&) { return true; }, true, std::vector<std::string>{ORIGIN},
            std::move(setup));
        server = std::make_unique<BackgroundServer>(*app);
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        // Requests share one connection, so the listing times do not include a new TCP connect for
        // each call.
        client->set_keep_alive(true);
        // Pairing has to come before any other request, since its reply carries the bearer token
        // that `headers` sends from then on.
        const auto paired = client->Post("/api/pair", {{"Origin", ORIGIN}}, "", "text/plain");
        headers = {
            {"Origin", ORIGIN},
            {"Authorization", "Bearer " + Json::parse(paired->body)["token"].get<std::string>()}};
    }
    // Tears down in reverse order of construction: the client drops its open connection, then the
    // server stops using the app, then the app goes while `printing` is still alive.
    ~Agent() {
        client.reset();
        server.reset();
        app.reset();
    }
};

void measure_dispatch(const fs::path& base, int jobs) {
    Agent agent(base / "dispatch");
    // A one-page preparation, as a page would make it (MuPDF rebuilds the
    // missing cross-reference table).
    httplib::MultipartFormDataItems form{
        {"file",
         "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
         "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
         "trailer<</Root 1 0 R>>\n%%EOF\n",
         "page.pdf", "application/pdf"}};
    // The upload and the preparation happen once, outside the timing; every job below reuses the
    // same preparation id.
    const auto uploaded = agent.client->Post("/api/documents", agent.headers, form);
    const std::string document = Json::parse(uploaded->body)["document"]["id"];
    const auto prepared = agent.client->Post("/api/documents/" + document + "/prepare",
                                             agent.headers, "{}", "application/json");
    const std::string preparation = Json::parse(prepared->body)["preparation"]["id"];

    const std::string body = Json::array({{{"preparation_id", preparation}}}).dump();
    std::vector<double> latencies;
    // `n` starts at 1 to match wait_for_start, which works only while each accepted job makes
    // exactly one CreateDC call.
    for (int n = 1; n <= jobs; ++n) {
        const auto reply = agent.client->Post("/api/jobs", agent.headers, body, "application/json");
        const auto replied = Clock::now();
        if (!reply || reply->status != 202) {
            std::fprintf(stderr, "submission failed\n");
            return;
        }
        const auto started = agent.printing.wait_for_start(static_cast<std::size_t>(n));
        // The difference is negative when the worker starts before the reply has been read; the
        // raw value is kept here and raised to 0 only when printed.
        latencies.push_back(std::chrono::duration<double, std::milli>(started - replied).count());
        // The next submission goes to a free printer: wait for this job's end.
        const std::string id = Json::parse(reply->body)["jobs"][0]["id"];
        while (agent.app->state().store->get_job(id)->value("status", "") != "printed") {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    std::printf("dispatch latency, reply -> worker's CreateDC, %d jobs: p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms (a start before the reply counts as 0)\n",
                jobs, std::max(0.0, percentile(latencies, 0.5)),
                std::max(0.0, percentile(latencies, 0.99)),
                std::max(0.0, percentile(latencies, 1.0)));
}

void measure_listing(const fs::path& base, int rows) {
    const fs::path dir = base / ("rows-" + std::to_string(rows));
    { JobStore store(dir / "jobs.db"); }
    // The short-lived JobStore above creates the tables these inserts need, and is closed before
    // the second connection opens the file.
    fill_jobs(dir / "jobs.db", rows);
    Agent agent(dir);
    const double http =
        median_ms(30, [&] { agent.client->Get("/api/jobs?limit=100", agent.headers); });
    JobStore& store = *agent.app->state().store;
    // Calls the store directly, so this figure holds no HTTP or JSON cost, unlike the one before
    // it.
    const double queue = median_ms(200, [&] { store.next_queued(); });
    std::printf("%7d job rows: GET /api/jobs?limit=100 %.2f ms, next_queued %.3f ms (median)\n",
                rows, http, queue);
}

} // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for text that is not a number; raising it to 1 also keeps percentile from
    // getting an empty list.
    const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const fs::path base = fs::temp_directory_path() / ("orvik-bench-" + new_uuid4());
    fs::create_directories(base);
    measure_dispatch(base, jobs);
    measure_listing(base, 1000);
    measure_listing(base, 100000);
    std::error_code ignored;
    // The agents were local to the measuring functions and are gone by now. The error code keeps a
    // failed clean-up from throwing after the results are printed.
    fs::remove_all(base, ignored);
    return 0;
}
