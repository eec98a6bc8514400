// The sequential directory walker every tree walk of the core uses (the parallel size walk of
// disk::dir_size is separate).
//
// Settings and guarantees:
// - The starting path is yielded at depth 0, its entries at depth 1, and so on. Entries
//   shallower than `min_depth` are walked through but not yielded; entries deeper than
//   `max_depth` are not yielded, and folders at `max_depth` are not entered (not even opened).
// - Entry types come from the folder listing (d_type), without following links; only when the
//   listing says "unknown" is the entry's own status read (lstat).
// - Symbolic links inside the tree are yielded as links and never entered. A starting path that
//   is a link is yielded as a link; when it points to a folder, that folder is walked below it.
// - No sorting: entries come in the system's listing order.
// - `skip_current_dir()` after a folder was yielded keeps the walk out of that folder; the walk
//   goes on with its next sibling. After any other entry it does nothing.
// - A folder that cannot be opened or listed and an entry that vanished before its type could
//   be read are yielded as errors (`is_error()`); the walk then simply goes on.
// - At most kMaxOpen folders are open at once: when one more must be opened, the remaining
//   entries of the oldest open folder are read into memory and that folder is closed.
//
// A Walker is used by one thread at a time. It owns its folder handles and closes them.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane_core::walk {

inline constexpr std::size_t kMaxOpen = 10;

// An entry's own type, links not followed.
enum class Kind : std::uint8_t { dir, file, symlink, other };

struct Options {
    std::size_t min_depth = 0;
    std::size_t max_depth = std::numeric_limits<std::size_t>::max();
};

class Walker {
  public:
    explicit Walker(const std::filesystem::path& root, Options opts = {});
    ~Walker();
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    Walker(Walker&&) noexcept;
    Walker& operator=(Walker&&) noexcept;

    // Moves to the next entry or error; false when the walk is over. The accessors below
    // describe the current one until the next call.
    bool next();

    bool is_error() const { return err_ != 0; }
    // The system error number of the current error (0 for an entry).
    int error() const { return err_; }

    // The current entry's path (for an error: the path that failed), as bytes and as a path.
    const std::string& path_bytes() const { return path_; }
    std::filesystem::path path() const { return std::filesystem::path(path_); }
    // The last component of the path; the whole path when it has none (the root, "..").
    std::string_view name() const;
    std::size_t depth() const { return depth_; }
    Kind kind() const { return kind_; }
    bool is_dir() const { return kind_ == Kind::dir; }
    bool is_file() const { return kind_ == Kind::file; }

    // Reads the current entry's own status (links not followed), relative to its open folder
    // when that is still open. False when it cannot be read.
    bool lstat(struct ::stat& st) const;
    // The open folder that holds the current entry, for calls relative to it (the entry's name
    // is `name()`); -1 for the start and when that folder was closed to make room. Valid until
    // the next call of `next`.
    int parent_fd() const { return cur_fd_; }

    // Do not enter the folder just yielded.
    void skip_current_dir();

    struct Frame;

  private:
    // What reading the top folder's next entry gave.
    enum class Read : std::uint8_t { entry, folder_done, error };
    struct Entry;

    bool start();
    bool open_pending();
    void make_room();
    void pop();
    Read read_entry(Frame& f, Entry& e);
    void enter(const Frame& f, const Entry& e);
    bool take_kind(unsigned char type);

    std::filesystem::path root_;
    Options opts_;
    std::vector<std::unique_ptr<Frame>> stack_;
    std::size_t oldest_open_ = 0;  // index of the oldest frame that may still be open
    bool started_ = false;
    bool pending_descend_ = false;  // the current entry is a folder to be entered next
    std::size_t name_off_ = 0;      // the current entry's name within path_
    std::size_t name_len_ = 0;
    int cur_fd_ = -1;          // the open folder holding the current entry, or -1
    bool root_entry_ = false;  // the current entry is the starting path
    int err_ = 0;
    std::string path_;
    std::size_t depth_ = 0;
    Kind kind_ = Kind::other;
};

}  // namespace sorvane_core::walk
