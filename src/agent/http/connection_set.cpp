/*
 * Runs one thread per admitted connection, with the bookkeeping under one mutex. admit adds an
 * entry and starts the thread; run serves, removes the entry and leaves the thread handle in
 * `finished_` for another thread to join. The busy flag, set through ConnectionUse, decides
 * whether close shuts a connection down at once. An orderly end is close followed by
 * wait_until_empty.
 */
#include "agent/http/connection_set.hpp"

#include "agent/agent_log.hpp"

#include <exception>
#include <string>

namespace orvik::http {

void ConnectionUse::begin_request() {
    set_.set_busy(id_, true);
}

void ConnectionUse::end_request() {
    set_.set_busy(id_, false);
}

bool ConnectionUse::closing() const {
    return set_.closing_.load();
}

ConnectionSet::ConnectionSet(std::size_t capacity, std::size_t stack_bytes, Serve serve)
    : capacity_(capacity), stack_bytes_(stack_bytes), serve_(std::move(serve)) {}

ConnectionSet::~ConnectionSet() {
    close();
    wait_until_empty(std::nullopt);
}

bool ConnectionSet::admit(platform::TcpConnection connection) {
    // Called before the lock is taken, because join_finished locks the same non-recursive mutex.
    // It also keeps ended threads from piling up while connections keep coming.
    join_finished();
    std::lock_guard lock(mutex_);
    if (closing_ || entries_.size() >= capacity_) {
        return false; // `connection` closes here
    }
    const std::uint64_t id = next_id_++;
    platform::SocketAddress peer = connection.remote_address();
    // A std::map element keeps its address while others come and go, so the thread may use this
    // reference until its entry is erased.
    Entry& entry =
        entries_.emplace(id, Entry{std::move(connection), peer, false, std::nullopt}).first->second;
    by_peer_[{peer.ip, peer.port}] = id;
    try {
        // The thread finds its entry complete: it cannot take the lock first.
        entry.thread.emplace(stack_bytes_, [this, id, &entry] { run(id, entry.connection); });
    } catch (const std::exception& error) {
        agent_log().warning(std::string("Cannot serve a connection: ") + error.what());
        // Both insertions are undone, so a failed start does not use up capacity.
        unindex(id, peer);
        entries_.erase(id);
        return false;
    }
    return true;
}

void ConnectionSet::run(std::uint64_t id, const platform::TcpConnection& connection) {
    ConnectionUse use(*this, id);
    serve_(connection, use);
    std::optional<platform::TcpConnection> ending;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        ending.emplace(std::move(found->second.connection));
        unindex(id, found->second.peer);
        // A thread cannot join itself, so its handle is moved out before the entry that owns it is
        // erased.
        finished_.push_back(std::move(*found->second.thread));
        entries_.erase(found);
    }
    changed_.notify_all();
    // `ending` closes the socket here, once nothing else can shut it down.
}

void ConnectionSet::unindex(std::uint64_t id, const platform::SocketAddress& peer) {
    // A newer connection may have the same peer address by now: it stays.
    if (auto indexed = by_peer_.find({peer.ip, peer.port});
        indexed != by_peer_.end() && indexed->second == id) {
        by_peer_.erase(indexed);
    }
}

void ConnectionSet::set_busy(std::uint64_t id, bool busy) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    found->second.busy = busy;
}

void ConnectionSet::close() {
    std::lock_guard lock(mutex_);
    // Set under the lock that admit holds for its test: a new connection is either refused or
    // already in the loop below.
    closing_ = true;
    for (auto& [id, entry] : entries_) {
        if (!entry.busy) {
            entry.connection.shut_down();
        }
    }
}

void ConnectionSet::shut_down_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
        entry.connection.shut_down();
    }
}

bool ConnectionSet::wait_until_empty(std::optional<Clock::time_point> until) {
    bool empty = false;
    {
        std::unique_lock lock(mutex_);
        const auto done = [this] { return entries_.empty(); };
        if (until) {
            empty = changed_.wait_until(lock, *until, done);
        } else {
            changed_.wait(lock, done);
            empty = true;
        }
    }
    if (empty) {
        // With no entries left, a thread may still be between its last unlock and its exit;
        // joining it lets the destructor free the mutex and the condition variable.
        join_finished();
    }
    return empty;
}

bool ConnectionSet::request_abandoned(const platform::SocketAddress& peer) const {
    std::lock_guard lock(mutex_);
    if (closing_) {
        return true;
    }
    const auto indexed = by_peer_.find({peer.ip, peer.port});
    if (indexed == by_peer_.end()) {
        return true;
    }
    // Index and entries change together under the mutex, so at() finds the entry.
    return entries_.at(indexed->second).connection.peer_closed();
}

std::size_t ConnectionSet::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void ConnectionSet::join_finished() {
    std::vector<platform::SizedThread> done;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined without it, so a slow exit does not hold up the
        // other connections.
        done.swap(finished_);
    }
    for (auto& thread : done) {
        thread.join();
    }
}

} // namespace orvik::http
