// Removes folder trees inside the store (not part of the public interface).
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "../file_system.hpp"

namespace sorvane_core::quarantine {

// Removes folder trees inside the store without following links and with a bounded number of
// open folders: a folder deeper than kMaxOpen levels is first moved up into `spill` (a folder
// of the store on the same volume) under a fresh name and removed after the rest. Folders and
// files the process owns are made writable and searchable where that is what keeps them from
// going. Never leaves the file system of the folder it starts in: a folder on another device, or
// the root of a mount (a bind mount too), is not entered, and the removal stops there with
// EXDEV, naming that folder in `other_volume()`. Asks `stop` every few entries; a stopped
// removal leaves its rest in place.
class TreeRemover {
  public:
    static constexpr std::size_t kMaxOpen = 16;

    TreeRemover(int spill, std::stop_token stop) : spill_(spill), stop_(std::move(stop)) {}

    // Removes `name` inside `dir` and everything below it: 0, ENOENT when nothing was there,
    // ECANCELED when stopped, EXDEV at a mount, or the first other errno (the rest is left as
    // it is).
    int remove(int dir, const std::string& name);

    // After EXDEV: the mounted folder's path below `name`, e.g. "Cache/disk" ("" for `name`).
    const std::string& other_volume() const { return other_volume_; }

  private:
    struct Level {
        detail::Folder folder;
        std::string name;  // its name in the level above (or in the starting folder)
    };

    bool stopped() { return (++visited_ & 0xff) == 0 && stop_.stop_requested(); }

    int remove_one(int base, const std::string& name);
    // One step into the folder at the top of `stack` for its entry `child` (a folder): opened
    // and pushed, or moved into `spill` when the stack is full. 0 or the errno.
    int enter(std::vector<Level>& stack, const std::string& child);
    // The folder at the top of `stack` is listed: it goes, or is listed again when a name
    // appeared meanwhile. 0 or the errno.
    int leave(std::vector<Level>& stack, int base, int& retries);
    int spill(int fd, const std::string& child);
    // Whether the folder just opened lies on another file system; notes its path if so.
    bool leaves_volume(const std::vector<Level>& stack, const detail::Folder& folder,
                       const std::string& name);

    int spill_;
    std::stop_token stop_;
    std::vector<std::string> spilled_;
    std::uint64_t spill_count_ = 0;
    std::uint64_t visited_ = 0;
    dev_t dev_ = 0;  // the device of the folder the removal started in
    std::string other_volume_;
};

}  // namespace sorvane_core::quarantine
