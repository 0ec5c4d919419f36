// Printing a PDF on CUPS through the agent against CUPS's own road, on a
// private scheduler (run as root, like the tests' scheduler).
//
//   bench_cups_print [pdf] [runs]
//
// The agent: POST /api/jobs (multipart, the PDF) → "printed", the agent
// rendering every page to PWG raster at the queue's resolution. CUPS: `lp`
// of the same PDF to a queue of the same printer whose driver wants PWG
// raster, so that CUPS's filters (pdftopdf, then a PDF rasterizer) make the
// raster at that resolution → the job completed. Both at 300 dpi (the
// simplex test printer) and at 600 dpi (the colour one), in colour. Without
// a PDF argument, a generated 20-page PDF is used. Needs cups-filters
// (bench/cups_print.sh installs it).
//
// Also the peak resident memory of this process, which hosts the agent,
// during each 600 dpi agent job (its high-water mark reset once the job is
// accepted), and how far above the memory held at that moment it went.
#include "core/mupdf_context.hpp"
#include "core/pdf_reader.hpp"
#include "services/store/job_store.hpp"
#include "support/agent_session.hpp"
#include "support/document_fixtures.hpp"
#include "support/private_cups.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvik;
using namespace orvik::testing;
using Clock = std::chrono::steady_clock;

struct Road {
    int dpi;
    const char* ppd;
    const char* agent_queue;
    const char* lp_queue;
};
constexpr Road ROADS[] = {
    {300, "orvik-simplex.ppd", "bench-agent-300", "bench-lp-300"},
    {600, "orvik-colour.ppd", "bench-agent-600", "bench-lp-600"},
};

// A line of this process's status ("VmHWM": the peak resident memory since
// the last reset; "VmRSS": now), in MB.
double resident_mb(const char* what) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(what) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atof(line.c_str() + key.size()) / 1024.0;
        }
    }
    return -1;
}

void reset_peak_resident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct AgentTimes {
    double printed = -1;
    // Resident memory once the submission was accepted, and the most the
    // process held from then until "printed", in MB.
    double resident_at_start = 0;
    double resident_peak = 0;
    // Until the job reached "spooling" (its PDF prepared), and until the last
    // page was handed to CUPS (progress complete).
    double spooling = -1;
    double spooled = -1;
};

AgentTimes agent_print(AgentSession& agent, const std::string& pdf, const char* queue) {
    const Json manifest = Json::array({Json{{"printer_name", queue}}});
    const MultipartBody body({
        {"manifest", std::nullopt, manifest.dump(), std::nullopt, {}, std::nullopt},
        {"files", "bench.pdf", pdf, std::nullopt, {}, std::nullopt},
    });
    const auto start = Clock::now();
    const Reply reply = agent.upload(body, "/api/jobs");
    if (reply.status != 202) {
        std::fprintf(stderr, "submission refused: %s\n", reply.body.c_str());
        return {};
    }
    const std::string id = reply.json()["jobs"][0]["id"];
    AgentTimes times;
    reset_peak_resident();
    times.resident_at_start = resident_mb("VmRSS");
    for (;;) {
        const Json job = *agent.store().get_job(id);
        const std::string status = job.value("status", "");
        const Json& total = job["progress_total"];
        if (times.spooling < 0 && status == "spooling") {
            times.spooling = seconds_since(start);
        }
        if (times.spooled < 0 && total.is_number_integer() && total.get<int>() > 0 &&
            job["progress_current"] == total) {
            times.spooled = seconds_since(start);
        }
        if (status == "printed") {
            times.printed = seconds_since(start);
            times.resident_peak = resident_mb("VmHWM");
            return times;
        }
        if (status != "queued" && status != "preparing" && status != "spooling") {
            std::fprintf(stderr, "agent job ended %s\n", status.c_str());
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

double lp_print(const PrivateCups& cups, const fs::path& pdf, const Road& road) {
    const auto start = Clock::now();
    const int job_id = cups.print_through_filters(road.lp_queue, pdf, road.dpi);
    if (job_id <= 0) {
        std::fprintf(stderr, "lp failed: %s\n", cupsLastErrorString());
        return -1;
    }
    if (!cups.wait_until_completed(road.lp_queue, job_id, std::chrono::minutes(5))) {
        std::fprintf(stderr, "the lp job did not complete\n");
        return -1;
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
    for (const Road& road : ROADS) {
        cups.add_queue({road.agent_queue, road.ppd, test_device::printing(), {}});
        // The same printer, but documents reach it through CUPS's own filters.
        cups.add_queue({road.lp_queue, road.ppd, test_device::printing(), {}});
    }
    TempDir scratch;
    const fs::path pdf_file = scratch.path() / "bench.pdf";
    write_file(pdf_file, pdf);
    const int pages = pdf_page_count(pdf_file);

    SessionPrinting printing;
    printing.start_manager = true;
    AgentSession agent(std::move(printing));

    std::printf("%d pages in colour, median of %d runs (submission -> printed / completed):\n",
                pages, runs);
    std::printf("  %-5s %10s %12s %11s %8s %8s\n", "dpi", "agent s", "(spooling", "spooled)",
                "lp s", "ratio");
    double peak_mb = 0;
    double growth_mb = 0;
    for (const Road& road : ROADS) {
        std::vector<double> agent_times;
        std::vector<double> spooling_times;
        std::vector<double> spooled_times;
        std::vector<double> lp_times;
        for (int run = 0; run < runs; ++run) {
            const AgentTimes times = agent_print(agent, pdf, road.agent_queue);
            agent_times.push_back(times.printed);
            spooling_times.push_back(times.spooling);
            spooled_times.push_back(times.spooled);
            if (road.dpi == 600) {
                peak_mb = std::max(peak_mb, times.resident_peak);
                growth_mb = std::max(growth_mb, times.resident_peak - times.resident_at_start);
            }
            lp_times.push_back(lp_print(cups, pdf_file, road));
        }
        const double agent_median = median(agent_times);
        const double lp_median = median(lp_times);
        std::printf("  %-5d %10.2f %12.2f %11.2f %8.2f %8.2f\n", road.dpi, agent_median,
                    median(spooling_times), median(spooled_times), lp_median,
                    agent_median / lp_median);
    }
    // What reached the printer, to see that both roads made raster.
    double output_mb = 0;
    const auto outputs = entries_of(cups.output_of(0).parent_path());
    for (const auto& output : outputs) {
        output_mb += static_cast<double>(fs::file_size(output)) / 1e6;
    }
    std::printf("  %zu raster documents reached the printer, %.1f MB\n", outputs.size(), output_mb);
    if (const char* keep = std::getenv("BENCH_KEEP_OUTPUT")) {
        for (const auto& output : entries_of(cups.output_of(0).parent_path())) {
            fs::copy_file(output, fs::path(keep) / output.filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
    std::printf("600 dpi colour jobs, from acceptance to \"printed\": the process hosting the "
                "agent (and this client, with its copies of the PDF) peaked at %.0f MB, %.0f MB "
                "above what it held when the job was accepted; MuPDF's own peak over the run: "
                "%.0f MB\n",
                peak_mb, growth_mb, static_cast<double>(engine_memory_peak()) / 1e6);
    return 0;
}
