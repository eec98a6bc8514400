/*
 * Hands out tickets from next_; a Turn waits until serving_ equals its ticket and advances
 * serving_ when it ends, and settings marks are checked against serving_, all under one mutex and
 * condition variable.
 */
#include "store_queue.hpp"

namespace sorvane_app {

StoreQueue::Ticket StoreQueue::take() {
    std::lock_guard lock(mutex_);
    return next_++;
}

StoreQueue::Ticket StoreQueue::take_settings_save() {
    std::lock_guard lock(mutex_);
    // Example: with next_ at 5, the save takes ticket 5 and the mark becomes 6, so serving_
    // reaching 6 means that save has ended.
    settings_mark_ = next_ + 1;
    return next_++;
}

std::uint64_t StoreQueue::settings_mark() const {
    std::lock_guard lock(mutex_);
    return settings_mark_;
}

bool StoreQueue::served(std::uint64_t mark) const {
    std::lock_guard lock(mutex_);
    return serving_ >= mark;
}

void StoreQueue::wait_served(std::uint64_t mark) const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return serving_ >= mark; });
}

StoreQueue::Turn::Turn(StoreQueue& queue, Ticket ticket) : queue_(queue) {
    std::unique_lock lock(queue_.mutex_);
    queue_.cv_.wait(lock, [&] { return queue_.serving_ == ticket; });
    queue_.running_ = true;
}

StoreQueue::Turn::~Turn() {
    {
        std::lock_guard lock(queue_.mutex_);
        queue_.running_ = false;
        ++queue_.serving_;
    }
    // Notifying all wakes both the next Turn and any waiter on a settings mark.
    queue_.cv_.notify_all();
}

std::uint64_t StoreQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return next_ - serving_ - (running_ ? 1 : 0);
}

bool StoreQueue::stop_and_wait(std::chrono::milliseconds limit) {
    stop_.request_stop();
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return !running_; });
}

}  // namespace sorvane_app
