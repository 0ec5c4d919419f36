/*
 * Builds the PDF files that the printing tests print, and holds the fake clock and the closing
 * checks of their fixture. Each page is filled with a colour that depends on its index, or with
 * stripes one pixel wide at a chosen resolution, so a test can tell from the drawn pixels which
 * page it sees and how it was rendered. The clock moves forward only when it is slept on, so
 * waiting takes no real time. After each test the scripted printing interface is checked for
 * leaked handles and broken rules.
 */
#include "printing/printing_fixtures.hpp"

#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"

#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace orvik::testing {

// The colours repeat after eight pages, so page 8 looks like page 0. The index must not be
// negative.
Colour page_colour(int index) {
    static const Colour palette[] = {
        {255, 0, 0},   {0, 160, 0},   {0, 0, 255},  {255, 200, 0},
        {255, 0, 255}, {0, 200, 200}, {128, 64, 0}, {90, 0, 160},
    };
    return palette[index % 8];
}

namespace {

std::string page_content(const TestPage& page, int index) {
    std::ostringstream content;
    // Fixed notation is needed because PDF content does not accept numbers with an exponent, which
    // small values could otherwise get.
    content << std::fixed << std::setprecision(6);
    if (page.stripes_dpi == 0) {
        const Colour colour = page_colour(index);
        content << colour[0] / 255.0 << ' ' << colour[1] / 255.0 << ' ' << colour[2] / 255.0
                << " rg 0 0 " << page.width << ' ' << page.height << " re f\n";
        return content.str();
    }
    const double pitch = 72.0 / page.stripes_dpi;
    // Adding 0.5 rounds to the nearest count, so a quotient just under 300 does not lose a column.
    const int columns = static_cast<int>(page.width / pitch + 0.5);
    content << "0 g\n";
    // Paints every second column black and leaves the others as bare paper.
    for (int column = 0; column < columns; column += 2) {
        content << column * pitch << " 0 " << pitch << ' ' << page.height << " re\n";
    }
    content << "f\n";
    return content.str();
}

} // namespace

void write_test_pdf(const std::filesystem::path& path, const std::vector<TestPage>& pages) {
    fz_context* ctx = mupdf_context();
    PdfDocument doc(ctx, mupdf_guard(ctx, [](fz_context* c) { return pdf_create_document(c); }));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const TestPage& page = pages[i];
        const std::string content = page_content(page, static_cast<int>(i));
        // The bytes are copied, so the buffer does not depend on content, which ends with this
        // loop step.
        FzBuffer buffer(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                            return fz_new_buffer_from_copied_data(
                                c, reinterpret_cast<const unsigned char*>(content.data()),
                                content.size());
                        }));
        PdfObject resources(
            ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_dict(c, doc.get(), 1); }));
        const fz_rect box =
            fz_make_rect(0, 0, static_cast<float>(page.width), static_cast<float>(page.height));
        PdfObject page_object(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                                  return pdf_add_page(c, doc.get(), box, 0, resources.get(),
                                                      buffer.get());
                              }));
        // Position -1 appends, which keeps the pages in the order of the list.
        mupdf_guard(ctx,
                    [&](fz_context* c) { pdf_insert_page(c, doc.get(), -1, page_object.get()); });
    }
    const std::string name = path.string();
    pdf_write_options options = pdf_default_write_options;
    mupdf_guard(ctx,
                [&](fz_context* c) { pdf_save_document(c, doc.get(), name.c_str(), &options); });
}

void write_test_pdf(const std::filesystem::path& path, int count) {
    write_test_pdf(path, std::vector<TestPage>(static_cast<std::size_t>(count)));
}

// Both functions capture this, so the FakeSpoolClock must outlive the clocks it hands out. They
// share the mutex, as a job may be followed on another thread.
SpoolClock FakeSpoolClock::clock() {
    SpoolClock fake;
    fake.now = [this] {
        std::lock_guard lock(mutex_);
        return now_;
    };
    fake.sleep = [this](std::chrono::duration<double> duration) {
        std::lock_guard lock(mutex_);
        // Turns a wait that would never end into an exception, since no real time passes to stop
        // it.
        if (sleeps_.size() >= MAX_SLEEPS) {
            throw std::runtime_error("the fake spool clock was slept on too often");
        }
        sleeps_.push_back(duration.count());
        now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    };
    return fake;
}

double FakeSpoolClock::elapsed_seconds() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double>(now_.time_since_epoch()).count();
}

std::vector<double> FakeSpoolClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

void PrintingTest::TearDown() {
    EXPECT_EQ(printing.open_printer_handles(), 0) << "printer handles left open";
    EXPECT_EQ(printing.open_device_contexts(), 0) << "device contexts left open";
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(printing.misuses().empty()) << "first broken rule: " << printing.misuses().front();
}

} // namespace orvik::testing
