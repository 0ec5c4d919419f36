/*
 * Implements the shared base for tests that print on a private CUPS scheduler through
 * Windows-style printing calls, together with the small bitmaps they draw. A test adapts a queue's
 * own DEVMODE with devmode_for, passes it to print and follows the returned job number with
 * wait_for_job, while measure reads the page size without starting a job. The waits share one
 * polling helper and time limit, and on timeout they record a failure with the scheduler's log and
 * return the last state. SetUp has to create the scheduler before a queue is used.
 */
#include "cups/cups_test.hpp"

#include <chrono>
#include <thread>

namespace orvik::testing {

namespace {

using namespace platform;
using namespace std::chrono_literals;

constexpr auto WAIT_LIMIT = 60s;
constexpr auto POLL_INTERVAL = 50ms;

// Polls until `done`; false when the limit passed first.
bool poll_until(const std::function<bool()>& done) {
    // The steady clock does not follow changes to the system time. An exception from the condition
    // ends the wait at once.
    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return true;
}

} // namespace

TestBitmap TestBitmap::filled(int width, int height, int channels, std::uint8_t value) {
    TestBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.channels = channels;
    bitmap.samples.assign(static_cast<std::size_t>(width * height * channels), value);
    return bitmap;
}

void TestBitmap::set(int x, int y, const Rgb& color) {
    // Pixels are packed row by row without padding: with width 10 and 3 channels, pixel (2, 1)
    // starts at (1 * 10 + 2) * 3 = 36. Callers keep x and y inside the bitmap.
    std::uint8_t* pixel = samples.data() + static_cast<std::size_t>((y * width + x) * channels);
    if (channels == 1) {
        // The weights add up to 1000 and the 500 rounds to the nearest value. Pure red gives
        // (76245 + 500) / 1000 = 76, and white stays 255.
        pixel[0] = static_cast<std::uint8_t>(
            (299 * color[0] + 587 * color[1] + 114 * color[2] + 500) / 1000);
        return;
    }
    pixel[0] = color[0];
    pixel[1] = color[1];
    pixel[2] = color[2];
}

Rgb TestBitmap::at(int x, int y) const {
    const std::uint8_t* pixel =
        samples.data() + static_cast<std::size_t>((y * width + x) * channels);
    return channels == 1 ? Rgb{pixel[0], pixel[0], pixel[0]} : Rgb{pixel[0], pixel[1], pixel[2]};
}

BitmapView TestBitmap::view() const {
    BitmapView view;
    view.width = width;
    view.height = height;
    view.channels = channels;
    view.stride = static_cast<std::size_t>(width * channels);
    // The view borrows this storage, so the bitmap has to outlive it.
    view.samples = samples.data();
    return view;
}

// Four marked corners on a plain ground show whether a printed image was turned, mirrored or cut.
// Both dimensions must be at least 2, or the corners overwrite each other.
TestBitmap corner_marked_bitmap(int width, int height, int channels) {
    TestBitmap bitmap = TestBitmap::filled(width, height, channels, MID_GREY);
    bitmap.set(0, 0, TOP_LEFT);
    bitmap.set(width - 1, 0, TOP_RIGHT);
    bitmap.set(0, height - 1, BOTTOM_LEFT);
    bitmap.set(width - 1, height - 1, BOTTOM_RIGHT);
    return bitmap;
}

OpenedQueue::OpenedQueue(WindowsPrinting& api, const std::string& name)
    : api_(api), handle_(api.OpenPrinter(name)) {}

OpenedQueue::~OpenedQueue() {
    // Destructors are noexcept by default, so an exception leaving this one would end the whole
    // test program.
    try {
        api_.ClosePrinter(handle_);
    } catch (...) {
    }
}

void CupsTest::SetUp() {
    if (const auto reason = PrivateCups::unavailable_reason()) {
        // The skip returns from here with no scheduler created, so a derived SetUp has to check
        // IsSkipped before going on.
        GTEST_SKIP() << "No private CUPS scheduler: " << *reason;
    }
    cups_ = std::make_unique<PrivateCups>();
    cups_->add_standard_queues();
}

void CupsTest::TearDown() {
    cups_.reset();
}

DEVMODE CupsTest::devmode_for(const std::string& queue, const PrintChoice& choice) {
    const OpenedQueue printer(api(), queue);
    DEVMODE devmode = api().GetPrinter(printer.get()).pDevMode.value();
    devmode.dmPaperSize = choice.paper;
    devmode.dmOrientation = choice.orientation;
    devmode.dmColor = choice.color;
    devmode.dmDuplex = choice.duplex;
    devmode.dmCopies = 1;
    devmode.dmScale = 100;
    // These flags say which members count. Length, width and form name are switched off so that
    // dmPaperSize alone decides the paper.
    devmode.dmFields |= DM_ORIENTATION | DM_PAPERSIZE | DM_DUPLEX | DM_COLOR | DM_COPIES | DM_SCALE;
    devmode.dmFields &= ~(DM_PAPERLENGTH | DM_PAPERWIDTH | DM_FORMNAME);
    return devmode;
}

PrintedDocument CupsTest::measure(const std::string& queue, const DEVMODE& devmode) {
    const DeviceContext dc = api().CreateDC("WINSPOOL", queue, devmode);
    PrintedDocument measured;
    measured.horizontal = api().GetDeviceCaps(dc, HORZRES);
    measured.vertical = api().GetDeviceCaps(dc, VERTRES);
    measured.dpi = api().GetDeviceCaps(dc, LOGPIXELSX);
    api().DeleteDC(dc);
    return measured;
}

PrintedDocument CupsTest::print(const std::string& queue, const DEVMODE& devmode,
                                const std::vector<Side>& sides, const std::string& title) {
    const DeviceContext dc = api().CreateDC("WINSPOOL", queue, devmode);
    PrintedDocument printed;
    try {
        printed.horizontal = api().GetDeviceCaps(dc, HORZRES);
        printed.vertical = api().GetDeviceCaps(dc, VERTRES);
        printed.dpi = api().GetDeviceCaps(dc, LOGPIXELSX);
        printed.job_id = api().StartDoc(dc, title);
        for (const Side& side : sides) {
            api().StartPage(dc);
            for (const Drawing& drawing : side) {
                // The target size equals the bitmap's size, so nothing is scaled. A side without
                // drawings skips this loop and becomes an empty page.
                api().StretchDIBits(dc, drawing.x, drawing.y, drawing.bitmap.width,
                                    drawing.bitmap.height, drawing.bitmap.view());
            }
            api().EndPage(dc);
        }
        api().EndDoc(dc);
    } catch (...) {
        api().DeleteDC(dc);
        throw;
    }
    api().DeleteDC(dc);
    return printed;
}

JOB_INFO_1 CupsTest::wait_for_job(const std::string& queue, int job_id,
                                  const std::function<bool(const JOB_INFO_1&)>& done) {
    const OpenedQueue printer(api(), queue);
    JOB_INFO_1 job;
    const bool reached = poll_until([&] {
        // Kept outside the lambda so that the last reading is there for the failure message and
        // the caller.
        job = api().GetJob(printer.get(), static_cast<std::uint32_t>(job_id));
        return done(job);
    });
    EXPECT_TRUE(reached) << "job " << job_id << " of " << queue << " stayed at status "
                         << job.Status.value_or(0) << "\n"
                         << cups().log_tail();
    return job;
}

JOB_INFO_1 CupsTest::wait_until_printed(const std::string& queue, int job_id) {
    return wait_for_job(queue, job_id, [](const JOB_INFO_1& job) {
        // Status is a set of flags, so the bit is tested by itself; a missing status counts as not
        // complete.
        return (job.Status.value_or(0) & JOB_STATUS_COMPLETE) != 0;
    });
}

PRINTER_INFO_2 CupsTest::wait_for_printer(const std::string& queue,
                                          const std::function<bool(std::uint32_t)>& done) {
    const OpenedQueue printer(api(), queue);
    PRINTER_INFO_2 info;
    const bool reached = poll_until([&] {
        info = api().GetPrinter(printer.get());
        return done(info.Status.value_or(0));
    });
    EXPECT_TRUE(reached) << queue << " stayed at status " << info.Status.value_or(0) << "\n"
                         << cups().log_tail();
    return info;
}

} // namespace orvik::testing
