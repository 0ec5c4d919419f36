/*
 * Hands file writes to one worker thread through a queue. write() swaps the caller's full buffer
 * for an emptied one; run() writes the pieces in order and puts their buffers among the spares.
 * One mutex guards the queue, the spares, the flags and the error while both threads run, and one
 * condition variable announces changes to them. A complete file needs finish().
 */
#include "common/background_file_writer.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

namespace orvik {

// A limit of 0 becomes 1, because write() could otherwise never get a buffer and would wait
// forever.
BackgroundFileWriter::BackgroundFileWriter(std::FILE* file, std::size_t max_pending)
    : file_(file), max_pending_(max_pending == 0 ? 1 : max_pending), thread_([this] { run(); }) {}

BackgroundFileWriter::~BackgroundFileWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Leaves the worker at most the piece it is already writing, so the join waits for one
        // write.
        pending_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void BackgroundFileWriter::throw_failure() const {
    throw std::system_error(error_, std::generic_category(), "Could not write the file");
}

void BackgroundFileWriter::write(std::string& bytes) {
    std::unique_lock lock(mutex_);
    // At most `max_pending_` buffers of our own: waiting, being written or
    // spare. A new one gets the capacity of the caller's.
    changed_.wait(lock,
                  [this] { return error_ != 0 || !spare_.empty() || buffers_ < max_pending_; });
    if (error_ != 0) {
        throw_failure();
    }
    std::string spare;
    if (!spare_.empty()) {
        spare = std::move(spare_.back());
        spare_.pop_back();
    } else {
        spare.reserve(bytes.capacity());
        ++buffers_;
    }
    spare.clear();
    pending_.push_back(std::exchange(bytes, std::move(spare)));
    changed_.notify_all();
}

void BackgroundFileWriter::finish() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return stopped_; });
    }
    thread_.join();
    if (error_ == 0 && std::fflush(file_.get()) != 0) {
        error_ = errno != 0 ? errno : EIO;
    }
    // Released first so that file_ does not close it again; closing happens even after a failure,
    // and the first error is kept.
    if (std::fclose(file_.release()) != 0 && error_ == 0) {
        error_ = errno != 0 ? errno : EIO;
    }
    if (error_ != 0) {
        throw_failure();
    }
}

void BackgroundFileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        // After a failure queued pieces are dropped, but the thread keeps waiting until told to
        // stop.
        if (pending_.empty() || error_ != 0) {
            pending_.clear();
            if (stopping_) {
                break;
            }
            continue;
        }
        std::string piece = std::move(pending_.front());
        pending_.pop_front();
        // Unlocked during the disk write so that the producer can queue more meanwhile.
        lock.unlock();
        // Cleared so that an older error is not reported for this write.
        errno = 0;
        const bool written =
            std::fwrite(piece.data(), 1, piece.size(), file_.get()) == piece.size();
        const int failure = written ? 0 : (errno != 0 ? errno : EIO);
        lock.lock();
        if (failure != 0) {
            error_ = failure;
        }
        spare_.push_back(std::move(piece));
        changed_.notify_all();
    }
    stopped_ = true;
    changed_.notify_all();
}

} // namespace orvik
