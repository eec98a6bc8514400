// The commands that read or change the data folder (the settings file and the quarantine) or
// act on the kept report (a cleanup's plan and its execution) run off the main thread, one at
// a time, in the order the page sent them:
// - each store operation reads the whole index, changes it and writes it back, so two must
//   never overlap within this process (the store's file lock keeps other processes out);
// - a plan sent after a cleanup must see what the cleanup moved, and a read of the settings
//   what an earlier save wrote;
// - a settings save and every store operation may wait for a lock that another copy of the
//   application holds, and the main thread, which runs the window, must never wait for one.
//
// Scans and maps read the settings too but are not in the queue: they must not wait behind a
// long cleanup, nor hold the queue for their whole walk. The queue remembers the place of the
// last settings save instead; a scan or a map notes it when it arrives (`settings_mark`) and
// starts once that save has ended (`wait_served`), so it reads every save sent before it.
//
// When the window closes, `stop_and_wait` asks the operation under way to end at its next item
// boundary (the store then records what it did; nothing is lost) and waits for it, so the
// process can end at once without waiting for scans or maps, which write nothing.
//
// Thread-safe: `take` is called on the thread that receives the page's calls, in their order;
// the other members from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace sorvane_app {

class StoreQueue {
  public:
    using Ticket = std::uint64_t;

    // A place in the queue, handed out in the order of the calls.
    Ticket take();
    // The same for a call that saves the settings: its place is remembered as the last save's.
    Ticket take_settings_save();

    // How many places must have been served (their operations ended) before the settings file
    // holds every save that has taken its place so far.
    std::uint64_t settings_mark() const;
    // Whether `mark` places have been served, and waiting until they have.
    bool served(std::uint64_t mark) const;
    void wait_served(std::uint64_t mark) const;

    // Holds the queue from the moment the ticket's turn comes (the constructor waits for it)
    // until it goes away.
    class Turn {
      public:
        Turn(StoreQueue& queue, Ticket ticket);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

      private:
        StoreQueue& queue_;
    };

    // How many calls hold a place and wait for their turn (the one running not counted).
    std::uint64_t waiting() const;

    // The stop every store operation of this process is opened with.
    std::stop_token stop_token() const { return stop_.get_token(); }

    // Requests the stop, then waits until no operation is running (at most `limit`): true when
    // none is.
    bool stop_and_wait(std::chrono::milliseconds limit);

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    Ticket next_ = 0;     // the next ticket to hand out
    Ticket serving_ = 0;  // the ticket whose turn it is
    // One more than the ticket of the last settings save (0: none yet).
    std::uint64_t settings_mark_ = 0;
    bool running_ = false;
    std::stop_source stop_;
};

}  // namespace sorvane_app
