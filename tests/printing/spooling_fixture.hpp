// The fixture of the spooling tests: a printer "Office" that answers
// everything, small PDFs, requests whose callbacks are recorded, and ways to
// read what was drawn.
#pragma once

#include "printing/printing_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvik::testing {

inline constexpr int BLANK = -1;

// The fixture page a side shows (by its centre colour), BLANK for a side
// without a draw, -2 for anything else.
int page_on(const Side& side);
std::vector<int> pages_on(const SpoolDocument& document);

// Twenty Latin letters and 110 Arabic ones (two bytes each) and ".pdf".
std::string long_arabic_name();
// The first `count` characters of UTF-8 text of one- and two-byte characters.
std::string first_characters(const std::string& utf8, std::size_t count);

// The message of the Error that `action` throws; any other ending fails the test.
template <typename Error> std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another error: " << e.what();
        return "";
    }
    ADD_FAILURE() << "no error";
    return "";
}

// "Office": 200 x 300 printable pixels at 150 dpi, StartDoc gives job 77;
// it is also the default printer.
class SpoolingTest : public PrintingTest {
  protected:
    void SetUp() override;

    // `pages` solid pages of one square inch, named `name` in the test's folder.
    std::filesystem::path pdf(int pages, const std::string& name = "prepared.pdf");
    // A request on "Office" whose callbacks record into this fixture.
    PrintRequest request(std::filesystem::path path);
    int print(const PrintRequest& r) { return service().print_pdf(r); }
    // The one spooler document the test made.
    SpoolDocument only_document() const;

    std::vector<std::pair<int, int>> progress;
    std::vector<int> spool_started;
    int pages_started_before_spool_started = -1;
};

} // namespace orvik::testing
