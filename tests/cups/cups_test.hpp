// The fixture of the CUPS printing layer's tests: a private scheduler with
// the standard queues for every test, and helpers that print through the
// layer and follow its jobs.
#pragma once

#include "platform/windows_printing.hpp"
#include "support/private_cups.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvik::testing {

using Rgb = std::array<std::uint8_t, 3>;

inline constexpr Rgb WHITE_PIXEL = {255, 255, 255};

// A bitmap of the tests' own; `channels` 3 (RGB) or 1 (grey).
struct TestBitmap {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<std::uint8_t> samples;

    static TestBitmap filled(int width, int height, int channels, std::uint8_t value);
    // A grey bitmap stores the colour's BT.601 luma.
    void set(int x, int y, const Rgb& color);
    // A grey sample comes back three times.
    Rgb at(int x, int y) const;
    platform::BitmapView view() const;
};

// A bitmap whose four corners have the colours below and whose other pixels
// are mid grey, so that a rotation or a mirror shows.
TestBitmap corner_marked_bitmap(int width, int height, int channels);
inline constexpr Rgb TOP_LEFT = {255, 0, 0};
inline constexpr Rgb TOP_RIGHT = {0, 255, 0};
inline constexpr Rgb BOTTOM_LEFT = {0, 0, 255};
inline constexpr Rgb BOTTOM_RIGHT = {255, 255, 0};
inline constexpr std::uint8_t MID_GREY = 128;

// One StretchDIBits of a side.
struct Drawing {
    int x = 0;
    int y = 0;
    TestBitmap bitmap;
};
using Side = std::vector<Drawing>;

// An open printer handle, closed on the way out.
class OpenedQueue {
  public:
    OpenedQueue(platform::WindowsPrinting& api, const std::string& name);
    ~OpenedQueue();
    OpenedQueue(const OpenedQueue&) = delete;
    OpenedQueue& operator=(const OpenedQueue&) = delete;
    platform::PrinterHandle get() const { return handle_; }

  private:
    platform::WindowsPrinting& api_;
    platform::PrinterHandle handle_;
};

// The settings of a DEVMODE that printing writes.
struct PrintChoice {
    std::int16_t paper = platform::DMPAPER_A4;
    std::int16_t orientation = platform::DMORIENT_PORTRAIT;
    std::int16_t color = platform::DMCOLOR_COLOR;
    std::int16_t duplex = platform::DMDUP_SIMPLEX;
};

// What a device context reported while a document was printed.
struct PrintedDocument {
    int job_id = 0;
    int horizontal = 0;
    int vertical = 0;
    int dpi = 0;
};

class CupsTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    platform::WindowsPrinting& api() { return platform::windows_modules(); }
    PrivateCups& cups() { return *cups_; }

    // The queue's DEVMODE (GetPrinter) with `choice` written as printing
    // writes it.
    platform::DEVMODE devmode_for(const std::string& queue, const PrintChoice& choice);

    // HORZRES, VERTRES and LOGPIXELSX of a device context (job_id 0).
    PrintedDocument measure(const std::string& queue, const platform::DEVMODE& devmode);

    // CreateDC, StartDoc, the sides, EndDoc and DeleteDC.
    PrintedDocument print(const std::string& queue, const platform::DEVMODE& devmode,
                          const std::vector<Side>& sides, const std::string& title = "test.pdf");

    // Polls GetJob until `done` holds for its answer; fails the test after
    // a minute. GetJob failures pass to the caller.
    platform::JOB_INFO_1 wait_for_job(const std::string& queue, int job_id,
                                      const std::function<bool(const platform::JOB_INFO_1&)>& done);
    platform::JOB_INFO_1 wait_until_printed(const std::string& queue, int job_id);
    // Polls GetPrinter until `done` holds for its Status.
    platform::PRINTER_INFO_2 wait_for_printer(const std::string& queue,
                                              const std::function<bool(std::uint32_t)>& done);

  private:
    std::unique_ptr<PrivateCups> cups_;
};

} // namespace orvik::testing
