// The shell's shared state: the last scan report, behind one lock that is marked corrupted when
// a holder fails (throws) while holding it.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "sorvane_core/types.hpp"

namespace sorvane_app {

inline constexpr const char* kCorrupted = "estado corrompido";

// One instance for the life of the process. Thread-safe: every access goes through `lock()`.
// Hold the guard only to copy items out or to swap a report in, never across file-system work.
class AppState {
  public:
    // Access to the report while the lock is held. If the guard is destroyed while an
    // exception unwinds through its holder, the state is marked corrupted: every later `lock()`
    // fails with "estado corrompido" and the report stays as it was left.
    class Guard {
      public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard();
        std::optional<sorvane_core::ScanReport>& report() { return state_->last_report_; }

      private:
        friend class AppState;
        Guard(AppState& state, std::unique_lock<std::mutex> lock);
        AppState* state_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    // Takes the lock; "estado corrompido" when the state is marked corrupted.
    std::expected<Guard, std::string> lock();
    bool corrupted() const;

  private:
    mutable std::mutex mutex_;
    bool corrupted_ = false;                               // guarded by mutex_
    std::optional<sorvane_core::ScanReport> last_report_;  // guarded by mutex_
};

}  // namespace sorvane_app
