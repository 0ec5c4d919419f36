// Writes a file on a thread of its own, so that whoever produces the bytes
// (an upload arriving over a connection) does not wait for each write: while
// one piece is written the next ones are received. Pieces change hands by
// swapping buffers, never by copying; at most `max_pending` of them are held
// here, and the producer waits beyond that.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvik {

class BackgroundFileWriter {
  public:
    // Takes `file`, open for writing, and closes it in every case.
    explicit BackgroundFileWriter(std::FILE* file, std::size_t max_pending = 3);
    BackgroundFileWriter(const BackgroundFileWriter&) = delete;
    BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;
    // Without finish(): drops what is still queued and closes the file.
    ~BackgroundFileWriter();

    // Queues `bytes`, taken by swapping them with an emptied buffer of an
    // earlier piece (its capacity kept for the caller's next piece), so that
    // nothing is copied. Throws std::system_error with the error of an
    // earlier write that failed; nothing is written after a failure.
    void write(std::string& bytes);
    // Writes what is queued, flushes and closes the file; throws
    // std::system_error when any of that failed. Called once.
    void finish();

  private:
    struct Closer {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };

    void run();
    void throw_failure() const;

    std::unique_ptr<std::FILE, Closer> file_;
    const std::size_t max_pending_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pending_;
    std::vector<std::string> spare_; // written pieces, reused for their capacity
    std::size_t buffers_ = 0;        // made so far, at most max_pending_
    int error_ = 0;
    bool stopping_ = false;
    bool stopped_ = false;
    std::thread thread_; // last: started once the rest is ready
};

} // namespace orvik
