#include "state.hpp"

#include <exception>
#include <utility>

namespace sorvane_app {

AppState::Guard::Guard(AppState& state, std::unique_lock<std::mutex> lock)
    : state_(&state), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}

AppState::Guard::~Guard() {
    // More exceptions in flight than when the lock was taken: the holder is failing.
    if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) state_->corrupted_ = true;
}

std::expected<AppState::Guard, std::string> AppState::lock() {
    std::unique_lock lock(mutex_);
    if (corrupted_) return std::unexpected(std::string(kCorrupted));
    return Guard(*this, std::move(lock));
}

bool AppState::corrupted() const {
    std::lock_guard lock(mutex_);
    return corrupted_;
}

}  // namespace sorvane_app
