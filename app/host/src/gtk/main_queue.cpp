/*
 * Hands closures from any thread to the GLib main loop. post appends under the mutex and, only
 * when no drain is pending, adds one idle source that owns a heap shared_ptr to the queue. drain
 * swaps out the whole batch under the lock, clears the flag, then runs the batch unlocked.
 */
#include "main_queue.hpp"

#include <glib.h>

namespace sorvane_host::gtk {

void MainQueue::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    if (scheduled_) return;
    scheduled_ = true;
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, self,
                    [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
}

int MainQueue::drain(void* p) {
    auto& self = *static_cast<std::shared_ptr<MainQueue>*>(p);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->mutex_);
        batch.swap(self->queue_);
        self->scheduled_ = false;
    }
    // A closure posted while this batch runs goes into the emptied queue and schedules a fresh
    // drain.
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
}

}  // namespace sorvane_host::gtk
