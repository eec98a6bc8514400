// Runs closures on the GTK main thread, in the order they were posted, from any thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace sorvane_host::gtk {

// Held through a shared_ptr: a drain already scheduled keeps the queue alive.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
  public:
    // Thread-safe. The first post after a drain schedules the next one on the main loop.
    void post(std::function<void()> fn);

  private:
    static int drain(void* self);

    std::mutex mutex_;  // guards queue_ and scheduled_; never held while a closure runs
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
};

}  // namespace sorvane_host::gtk
