#include "sorvane_core/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "file_system.hpp"
#include "sorvane_core/paths.hpp"

namespace sorvane_core::walk {

namespace {

Kind kind_of_mode(mode_t m) {
    if (S_ISDIR(m)) return Kind::dir;
    if (S_ISREG(m)) return Kind::file;
    if (S_ISLNK(m)) return Kind::symlink;
    return Kind::other;
}

// The last component of a starting path as (offset, length) within it; the whole path when it
// has no normal last component (the root, "..", empty).
std::pair<std::size_t, std::size_t> root_name(const std::string& p) {
    const auto comp = detail::last_normal_component(p);
    if (!comp) return {0, p.size()};
    return {static_cast<std::size_t>(comp->data() - p.data()), comp->size()};
}

}  // namespace

// One folder being listed: open (`dir` set) or, once it was closed to make room, the entries
// that were still unread when it was closed.
struct Walker::Frame {
    struct Pending {
        std::string name;
        unsigned char type;
        int err;  // a listing error met while buffering
    };

    detail::Folder dir;
    std::vector<Pending> rest;
    std::size_t rest_pos = 0;
    // The folder's path is the walker's current path cut to this length: a frame's path is a
    // leading part of the path of every entry below it, so no frame keeps a copy of its own.
    std::size_t path_len = 0;
    std::size_t depth = 0;

    // Reads everything still unread into memory and closes the handle.
    void buffer_and_close() {
        if (!dir.is_open()) return;
        while (const detail::DirEntry* d = dir.next())
            rest.push_back({std::string(d->d_name), d->d_type, 0});
        if (dir.error() != 0) rest.push_back({std::string(), DT_UNKNOWN, dir.error()});
        dir.close();
    }
};

Walker::Walker(const std::filesystem::path& root, Options opts) : root_(root), opts_(opts) {}
Walker::~Walker() = default;
Walker::Walker(Walker&&) noexcept = default;
Walker& Walker::operator=(Walker&&) noexcept = default;

std::string_view Walker::name() const {
    return std::string_view(path_).substr(name_off_, name_len_);
}

bool Walker::lstat(struct ::stat& st) const {
    if (cur_fd_ >= 0) {
        return ::fstatat(cur_fd_, path_.c_str() + name_off_, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return ::lstat(path_.c_str(), &st) == 0;
}

void Walker::skip_current_dir() {
    pending_descend_ = false;
}

void Walker::pop() {
    stack_.pop_back();
    oldest_open_ = std::min(oldest_open_, stack_.size());
}

void Walker::make_room() {
    while (stack_.size() - oldest_open_ >= kMaxOpen) {
        stack_[oldest_open_]->buffer_and_close();
        ++oldest_open_;
    }
}

bool Walker::start() {
    path_ = root_.native();
    depth_ = 0;
    root_entry_ = true;
    cur_fd_ = -1;
    auto [off, len] = root_name(path_);
    name_off_ = off;
    name_len_ = len;
    if (paths::has_nul(path_)) {
        err_ = EINVAL;  // the system would read the path only up to the NUL: another folder
        return true;
    }
    struct ::stat st {};
    if (::lstat(path_.c_str(), &st) != 0) {
        err_ = errno;
        return true;
    }
    kind_ = kind_of_mode(st.st_mode);
    bool walk_below = kind_ == Kind::dir;
    if (kind_ == Kind::symlink) {
        struct ::stat target {};
        walk_below = ::stat(path_.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    pending_descend_ = walk_below && opts_.max_depth > 0;
    return opts_.min_depth == 0;
}

// Opens the folder yielded last. False when that failed: the error is then the current item.
bool Walker::open_pending() {
    make_room();
    using detail::Folder;
    using detail::Links;
    std::expected<Folder, OsError> dir =
        root_entry_ ? Folder::open(path_, Links::follow)  // a starting link is followed
        : !stack_.empty() && stack_.back()->dir.is_open()
            ? Folder::open_in(stack_.back()->dir.fd(), path_.c_str() + name_off_, Links::refuse)
            : Folder::open(path_, Links::refuse);
    if (!dir) {
        err_ = dir.error().code;
        cur_fd_ = -1;
        return false;
    }
    auto frame = std::make_unique<Frame>();
    frame->dir = std::move(*dir);
    frame->path_len = path_.size();
    frame->depth = depth_;
    stack_.push_back(std::move(frame));
    return true;
}

// An entry of a folder as listed: its name (not owned) and the type the listing gave.
struct Walker::Entry {
    const char* name;
    std::size_t len;
    unsigned char type;
};

// Takes the next entry of the top folder, from the handle or from the buffer. When the folder is
// done it is popped; a listing error becomes the current item.
Walker::Read Walker::read_entry(Frame& f, Entry& e) {
    if (f.dir.is_open()) {
        const detail::DirEntry* d = f.dir.next();
        if (d == nullptr) {
            const int err = f.dir.error();
            path_.resize(f.path_len);
            depth_ = f.depth;
            pop();
            if (err == 0) return Read::folder_done;
            err_ = err;
            root_entry_ = false;
            cur_fd_ = -1;
            auto [off, len] = root_name(path_);
            name_off_ = off;
            name_len_ = len;
            return Read::error;
        }
        e = {d->d_name, std::strlen(d->d_name), d->d_type};
        return Read::entry;
    }
    if (f.rest_pos >= f.rest.size()) {
        pop();
        return Read::folder_done;
    }
    const Frame::Pending& p = f.rest[f.rest_pos++];
    if (p.err != 0) {
        err_ = p.err;
        path_.resize(f.path_len);
        depth_ = f.depth;
        root_entry_ = false;
        cur_fd_ = -1;
        name_off_ = 0;
        name_len_ = path_.size();
        return Read::error;
    }
    e = {p.name.c_str(), p.name.size(), p.type};
    return Read::entry;
}

// Makes an entry of folder `f` the current item: its path, name and depth.
void Walker::enter(const Frame& f, const Entry& e) {
    root_entry_ = false;
    depth_ = f.depth + 1;
    cur_fd_ = f.dir.is_open() ? f.dir.fd() : -1;
    path_.resize(f.path_len);
    if (path_.empty() || path_.back() != '/') path_.push_back('/');
    name_off_ = path_.size();
    name_len_ = e.len;
    path_.append(e.name, e.len);
}

// The current item's kind from the listing's type, asking the file system when the listing did
// not say. False when that failed: the error is then set on the current item.
bool Walker::take_kind(unsigned char type) {
    switch (type) {
        case DT_DIR:
            kind_ = Kind::dir;
            break;
        case DT_REG:
            kind_ = Kind::file;
            break;
        case DT_LNK:
            kind_ = Kind::symlink;
            break;
        case DT_UNKNOWN: {
            struct ::stat st {};
            if (!lstat(st)) {
                err_ = errno;
                return false;
            }
            kind_ = kind_of_mode(st.st_mode);
            break;
        }
        default:
            kind_ = Kind::other;
            break;
    }
    return true;
}

bool Walker::next() {
    err_ = 0;
    if (!started_) {
        started_ = true;
        if (start()) return true;
    }
    for (;;) {
        if (pending_descend_) {
            pending_descend_ = false;
            if (!open_pending()) return true;
        }
        if (stack_.empty()) return false;
        Frame& f = *stack_.back();
        Entry e{};
        const Read got = read_entry(f, e);
        if (got == Read::folder_done) continue;
        if (got == Read::error) return true;
        enter(f, e);
        if (!take_kind(e.type)) return true;
        pending_descend_ = kind_ == Kind::dir && depth_ < opts_.max_depth;
        if (depth_ < opts_.min_depth) continue;
        return true;
    }
}

}  // namespace sorvane_core::walk
