// Several uploads and preparations at once, on different documents, through
// one agent.
#include "support/agent_session.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvik::testing {
namespace {

// Worker w uploads a PDF of w + 1 pages and prepares it two-sided in w + 1 copies, so the workers
// expect differing results and a reply mixed up between documents shows in the counts.
TEST(DocumentConcurrency, UploadsAndPreparationsRunSideBySide) {
    AgentSession session;
    constexpr int workers = 6;
    std::vector<Json> results(workers);
    // Each thread writes just its own element of results and failures, and neither vector is
    // resized while threads run, so no lock is needed.
    std::vector<std::string> failures(workers);
    {
        // The closing brace of this block destroys the jthreads, which joins them. The checks
        // below depend on that: read earlier, the two vectors would still be written to.
        std::vector<std::jthread> threads;
        for (int worker = 0; worker < workers; ++worker) {
            // worker is captured by value because the loop changes it while earlier threads run.
            threads.emplace_back([&, worker] {
                // An exception leaving a thread function would terminate the whole test program,
                // so its text is kept and reported from the main thread.
                try {
                    const int pages = worker + 1;
                    const Reply upload =
                        session.upload_pdf("doc-" + std::to_string(worker) + ".pdf",
                                           pdf_bytes({pages, 595, 842, std::nullopt}));
                    if (upload.status != 201) {
                        failures[worker] = upload.body;
                        return;
                    }
                    const std::string id = upload.json()["document"]["id"];
                    const Reply prepared = session.post_json(
                        "/api/documents/" + id + "/prepare",
                        Json{{"sides_mode", "two_sides_long"}, {"copies", worker + 1}});
                    if (prepared.status != 201) {
                        failures[worker] = prepared.body;
                        return;
                    }
                    results[worker] = prepared.json()["preparation"];
                } catch (const std::exception& error) {
                    failures[worker] = error.what();
                }
            });
        }
    }
    for (int worker = 0; worker < workers; ++worker) {
        SCOPED_TRACE(worker);
        ASSERT_EQ(failures[worker], "");
        const int pages = worker + 1;
        EXPECT_EQ(results[worker]["output_sides"], pages);
        // Each copy starts on a new sheet. Worker 4 has 5 pages and 5 copies: (5 + 1) / 2 = 3
        // sheets a copy, 15 in all.
        EXPECT_EQ(results[worker]["physical_sheets"], (pages + 1) / 2 * (worker + 1));
    }
}

} // namespace
} // namespace orvik::testing
