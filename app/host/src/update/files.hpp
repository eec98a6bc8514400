// File helpers of the update component: an owned descriptor, and the removal of a folder tree
// that never follows links (folders without write permission are opened up first).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

namespace sorvane_host::update {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// "{what}: {system text} (os error {errno})"
std::string os_error(const std::string& what, int err);

// Removes `name` inside the folder `dir_fd` with everything below it. Links are removed, never
// followed. False when something could not be removed.
bool remove_tree_at(int dir_fd, const std::string& name);

// Removes the folder `path` with everything below it (see remove_tree_at).
bool remove_tree(const std::filesystem::path& path);

}  // namespace sorvane_host::update
