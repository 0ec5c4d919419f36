/*
 * Hands out connections under a mutex and takes them back as each Lease is destroyed, so the pool
 * must outlive its leases.
 */
#include "services/store/sqlite/connection_pool.hpp"

namespace orvik::sqlite {

ConnectionPool::ConnectionPool(Open open, std::size_t max_idle)
    : open_(std::move(open)), max_idle_(max_idle) {}

ConnectionPool::Lease::~Lease() {
    if (connection_ && connection_->is_idle()) {
        pool_.give_back(std::move(*connection_));
    }
}

ConnectionPool::Lease ConnectionPool::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            Connection connection = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(connection));
        }
    }
    // The lock is already released here, so a slow open does not hold up other threads, and open_
    // may run on several at once.
    return Lease(*this, open_());
}

void ConnectionPool::give_back(Connection connection) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_) {
        idle_.push_back(std::move(connection));
    }
    // otherwise `connection` closes here
}

} // namespace orvik::sqlite
