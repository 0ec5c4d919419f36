/*
 * Drives one store from many threads, then two stores on the same database file, to check that
 * concurrent writes neither fail nor lose rows. Worker threads share the stores by reference and
 * report through an atomic counter. The main thread joins its workers before it reads the counter
 * or the tables, so the final checks see finished work.
 */
#include "store/store_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace orvik::testing_store {
namespace {

using ConcurrencyTest = StoreTest;

constexpr int THREADS = 8;
constexpr int ROUNDS = 15;

TEST_F(ConcurrencyTest, WritersOnManyThreadsAllSucceed) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The loop changes t while threads run, so it is captured by value; the objects captured
        // by reference outlive the join below.
        threads.emplace_back([&, t] {
            try {
                for (int round = 0; round < ROUNDS; ++round) {
                    // Thread and round together make ids unique, so a clash of ids cannot be the
                    // cause of a failure.
                    const std::string suffix = std::to_string(t) + "-" + std::to_string(round);
                    const std::string document = "doc-" + suffix;
                    store_.create_document(document, "a.pdf", ".pdf", "/tmp/a.pdf", round);
                    store_.create_preparation("prep-" + suffix, document, Json::object());
                    store_.update_document(document, {{"status", "ready"}, {"page_count", round}});
                    store_.update_preparation("prep-" + suffix, {{"status", "ready"}});
                    store_.add_client("https://o" + std::to_string(t) + ".example",
                                      "token-" + suffix);
                    if (!store_.authorize("https://o" + std::to_string(t) + ".example",
                                          "token-" + suffix)) {
                        ++failures;
                    }
                    store_.document_in_use(document);
                    if (round % 3 == 0) {
                        store_.delete_document(document);
                    }
                }
            } catch (const std::exception& error) {
                // An exception leaving a thread function would call std::terminate and end the
                // whole test program.
                ADD_FAILURE() << error.what();
                ++failures;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);

    // Rounds 0, 3, 6, 9 and 12 deleted their document, so 10 of 15 remain per thread, 80 in total.
    std::set<std::string> expected;
    for (int t = 0; t < THREADS; ++t) {
        for (int round = 0; round < ROUNDS; ++round) {
            if (round % 3 != 0) {
                expected.insert("doc-" + std::to_string(t) + "-" + std::to_string(round));
            }
        }
    }
    std::set<std::string> stored;
    for (const auto& row : raw().rows("SELECT id, status FROM documents")) {
        stored.insert(row.at("id"));
        EXPECT_EQ(row.at("status"), "ready");
    }
    EXPECT_EQ(stored, expected);
}

TEST(StoreConcurrency, TwoStoresOnOneFileWaitForEachOther) {
    TemporaryFolder folder;
    const auto path = folder.path() / "jobs.db";
    JobStore first(path);
    JobStore second(path);
    std::atomic<int> failures{0};
    auto writer = [&](JobStore& store, const std::string& prefix) {
        try {
            for (int i = 0; i < 40; ++i) {
                store.add_client("https://" + prefix + ".example", prefix + std::to_string(i));
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            ++failures;
        }
    };
    std::thread a(writer, std::ref(first), "a");
    std::thread b(writer, std::ref(second), "b");
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Each store reads a token the other wrote. "b39" is the last of 40; "a0" shows that later
    // tokens for an origin leave the first one valid.
    EXPECT_TRUE(first.authorize("https://b.example", "b39"));
    EXPECT_TRUE(second.authorize("https://a.example", "a0"));
}

} // namespace
} // namespace orvik::testing_store
