// Printing a PDF on CUPS through the agent against CUPS's own road, on a
// private scheduler (run as root, like the tests' scheduler).
//
//   bench_cups_print [pdf] [runs]
//
// The agent: POST /api/jobs (multipart, the PDF) → "printed", the agent
// rendering every page to PWG raster at the queue's 600 dpi. CUPS: `lp` of
// the same PDF to a queue of the same printer whose driver wants PWG raster,
// so that CUPS's filters (pdftopdf, then a PDF rasterizer, then
// rastertopwg) make the raster at 600 dpi → the job completed. Without a
// PDF argument, a generated 20-page PDF is used. Needs cups-filters
// (bench/cups_print.sh installs it).
#include "core/pdf_reader.hpp"
#include "services/store/job_store.hpp"
#include "support/agent_session.hpp"
#include "support/document_fixtures.hpp"
#include "support/private_cups.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvik;
using namespace orvik::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* AGENT_QUEUE = "bench-agent";
constexpr const char* LP_QUEUE = "bench-lp";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double agent_print(AgentSession& agent, const std::string& pdf) {
    const Json manifest = Json::array({Json{{"printer_name", AGENT_QUEUE}}});
    const MultipartBody body({
        {"manifest", std::nullopt, manifest.dump(), std::nullopt, {}, std::nullopt},
        {"files", "bench.pdf", pdf, std::nullopt, {}, std::nullopt},
    });
    const auto start = Clock::now();
    const Reply reply = agent.upload(body, "/api/jobs");
    if (reply.status != 202) {
        std::fprintf(stderr, "submission refused: %s\n", reply.body.c_str());
        return -1;
    }
    const std::string id = reply.json()["jobs"][0]["id"];
    for (;;) {
        const std::string status = agent.store().get_job(id)->value("status", "");
        if (status == "printed") {
            return seconds_since(start);
        }
        if (status != "queued" && status != "preparing" && status != "spooling") {
            std::fprintf(stderr, "agent job ended %s\n", status.c_str());
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool job_completed(int job_id) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, LP_QUEUE, 0, CUPS_WHICHJOBS_COMPLETED);
    bool completed = false;
    for (int index = 0; index < count; ++index) {
        completed =
            completed || (jobs[index].id == job_id && jobs[index].state == IPP_JSTATE_COMPLETED);
    }
    cupsFreeJobs(count, jobs);
    return completed;
}

double lp_print(const fs::path& pdf) {
    cups_option_t* options = nullptr;
    int count = cupsAddOption("Resolution", "600dpi", 0, &options);
    const auto start = Clock::now();
    const int job_id = cupsPrintFile(LP_QUEUE, pdf.c_str(), "bench.pdf", count, options);
    cupsFreeOptions(count, options);
    if (job_id <= 0) {
        std::fprintf(stderr, "lp failed: %s\n", cupsLastErrorString());
        return -1;
    }
    while (!job_completed(job_id)) {
        if (seconds_since(start) > 300) {
            std::fprintf(stderr, "the lp job did not complete\n");
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return seconds_since(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (const auto reason = PrivateCups::unavailable_reason()) {
        std::fprintf(stderr, "cannot run a private CUPS scheduler: %s\n", reason->c_str());
        return 1;
    }
    const std::string pdf =
        argc > 1 && argv[1][0] != 0 ? read_file(argv[1]) : pdf_bytes(PdfShape{.pages = 20});
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    PrivateCups cups;
    cups.add_queue({AGENT_QUEUE, "orvik-colour.ppd", test_device::printing(), {}});
    // The same printer, but documents reach it through CUPS's own filters.
    cups.add_queue({LP_QUEUE, "orvik-colour.ppd", test_device::printing(), {}});
    TempDir scratch;
    const fs::path pdf_file = scratch.path() / "bench.pdf";
    write_file(pdf_file, pdf);

    SessionPrinting printing;
    printing.start_manager = true;
    AgentSession agent(std::move(printing));

    std::vector<double> agent_times;
    std::vector<double> lp_times;
    for (int run = 0; run < runs; ++run) {
        agent_times.push_back(agent_print(agent, pdf));
        lp_times.push_back(lp_print(pdf_file));
    }
    const int pages = pdf_page_count(pdf_file);
    const double agent_median = median(agent_times);
    const double lp_median = median(lp_times);
    std::printf("%d pages at 600 dpi, median of %d runs:\n", pages, runs);
    std::printf("  agent (submission -> printed):  %.2f s (%.1f pages/s)\n", agent_median,
                pages / agent_median);
    std::printf("  lp with CUPS's filters (-> completed): %.2f s (%.1f pages/s)\n", lp_median,
                pages / lp_median);
    std::printf("  ratio agent / lp: %.2f\n", agent_median / lp_median);
    // What reached the printer in each road, to see that both made raster.
    for (const auto& output : entries_of(cups.output_of(0).parent_path())) {
        std::printf("  %s: %.1f MB\n", output.filename().c_str(),
                    static_cast<double>(fs::file_size(output)) / 1e6);
    }
    return 0;
}
