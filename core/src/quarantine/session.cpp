#include "session.hpp"

#include <fcntl.h>

#include <cerrno>

#include "layout.hpp"
#include "records.hpp"
#include "sorvane_core/atomic_file.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_core::quarantine {
namespace fs = std::filesystem;
using detail::Fd;
using detail::Links;

namespace {

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileState FileState::of(const struct stat& st) {
    return FileState{true,
                     st.st_dev,
                     st.st_ino,
                     st.st_size,
                     st.st_nlink,
                     detail::mtime_spec(st),
                     detail::ctime_spec(st)};
}

FileState FileState::at(int dir, const char* name) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return of(st);
}

bool FileState::operator==(const FileState& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           links == o.links && same_time(mtime, o.mtime) && same_time(ctime, o.ctime);
}

Folders Folders::of(int root) {
    return Folders{FileState::at(root, "."), FileState::at(root, layout::kRecords),
                   FileState::at(root, layout::kRemoving)};
}

bool Store::Cache::holds(const struct stat& st) const {
    // A state that was read always exists: an emptied cache holds nothing.
    return index_ == FileState::of(st);
}

bool Store::Cache::take_if_holds(const struct stat& st, std::vector<Entry>& out, const Folders& now,
                                 bool& in_order) {
    const std::lock_guard hold(mutex_);
    if (!holds(st)) return false;
    out = std::move(entries_);
    entries_.clear();
    index_ = {};
    in_order = in_order_ && *in_order_ == now;
    in_order_.reset();
    return true;
}

void Store::Cache::remember(const struct stat& st, std::vector<Entry> list,
                            std::optional<Folders> in_order) {
    const std::lock_guard hold(mutex_);
    in_order_ = in_order;
    index_ = FileState::of(st);
    entries_ = std::move(list);
}

void Store::Cache::forget() {
    const std::lock_guard hold(mutex_);
    index_ = {};
    in_order_.reset();
    std::vector<Entry>().swap(entries_);
}

std::shared_ptr<Store::Cache> shared_cache(const fs::path& root) {
    static std::mutex mutex;
    static fs::path last_root;
    static std::shared_ptr<Store::Cache> last;
    const std::lock_guard hold(mutex);
    if (!last || last_root != root) {
        last = std::make_shared<Store::Cache>();
        last_root = root;
    }
    return last;
}

Session::~Session() {
    // Still under the lock: the folders are looked at after the operation's last change.
    if (lender.cache != nullptr && matches_file) {
        lender.cache->remember(index_stat, std::move(entries),
                               in_order ? std::optional(Folders::of(root.get())) : std::nullopt);
    }
}

QError outside_store(const fs::path& p) {
    return refused(text::of_path(p) + " fora da quarentena");
}

IoError as_io_error(const QError& e) {
    if (const auto* io = std::get_if<QError::Io>(&e.v)) return io->error;
    return IoError::other(e.text());
}

std::optional<QError> refused_root(const fs::path& root) {
    struct stat st {};
    if (paths::has_nul(root.native()) || ::lstat(root.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode))
        return refused(text::of_path(root) + " é um link simbólico, não uma pasta de verdade");
    if (!S_ISDIR(st.st_mode)) return refused(text::of_path(root) + " não é uma pasta");
    return std::nullopt;
}

std::expected<Fd, QError> open_root(const fs::path& root) {
    if (paths::has_nul(root.native()))
        return std::unexpected(io_err(IoError::other(paths::kNulByte)));
    Fd fd = detail::open_folder_at(AT_FDCWD, root.c_str(), Links::refuse);
    if (fd.ok()) return fd;
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) {
        if (auto why = refused_root(root)) return std::unexpected(*why);
    }
    return std::unexpected(io_err(IoError::sys(err)));
}

namespace {

// Keeps an index that cannot be read aside under a name of its own.
std::expected<void, IoError> set_index_aside(Session& s, Store::Cache& cache) {
    const std::string aside =
        std::string(layout::kIndex) + ".damaged-" + std::to_string(layout::unix_nanos());
    if (::renameat(s.root.get(), layout::kIndex, s.root.get(), aside.c_str()) != 0)
        return std::unexpected(IoError::sys(errno));
    cache.forget();
    s.index_set_aside = true;
    return {};
}

// Reads the index into the session: true when read (or missing), false when it cannot be read.
std::expected<bool, IoError> read_index(Session& s, Store::Cache& cache) {
    struct stat st {};
    if (::fstatat(s.root.get(), layout::kIndex, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return std::unexpected(IoError::sys(errno));
        cache.forget();
        return true;
    }
    const auto lend = [&] {
        s.lender.cache = &cache;
        s.index_stat = st;
        s.matches_file = true;
    };
    if (cache.take_if_holds(st, s.entries, Folders::of(s.root.get()), s.in_order)) {
        lend();
        return true;
    }
    auto bytes = atomic_file::read_at(s.root.get(), layout::kIndex, records::kMaxIndexBytes,
                                      atomic_file::FinalLink::refuse);
    if (bytes) {
        if (auto entries = records::parse_index(*bytes)) {
            s.entries = std::move(*entries);
            cache.forget();
            lend();
            return true;
        }
    } else if (bytes.error().code == ENOENT) {
        cache.forget();
        return true;
    }
    return false;
}

}  // namespace

std::expected<Session, QError> begin(const fs::path& root, Store::Cache& cache) {
    auto fd = open_root(root);
    if (!fd) return std::unexpected(fd.error());
    Session s;
    s.root = std::move(*fd);
    auto lock = detail::FileLock::acquire(s.root.get(), layout::kLock);
    if (!lock && lock.error().code == ETIMEDOUT) return std::unexpected(refused(kBusy));
    if (!lock) return std::unexpected(io_err(IoError{lock.error(), {}}));
    s.lock.emplace(std::move(*lock));

    auto read = read_index(s, cache);
    if (!read) return std::unexpected(io_err(read.error()));
    if (!*read) {
        if (auto aside = set_index_aside(s, cache); !aside)
            return std::unexpected(io_err(aside.error()));
    }
    return s;
}

namespace {

bool disk_full(int err) {
    return err == ENOSPC || err == EDQUOT;
}

// Replaces the index with `body`. On a full disk the new index cannot be written beside the
// old one; a new index no larger than the old then takes the old one's place after it is
// removed: a crash in between finds no index, and the next open lists every entry again from
// its record.
std::expected<void, OsError> replace_index(int root, std::string_view body) {
    auto r = atomic_file::replace_at(root, layout::kIndex, body);
    if (r || !disk_full(r.error().code)) return r;
    struct stat st {};
    if (::fstatat(root, layout::kIndex, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) < body.size())
        return r;
    if (::unlinkat(root, layout::kIndex, 0) != 0) return r;
    return atomic_file::replace_at(root, layout::kIndex, body);
}

}  // namespace

namespace {

// Writes the index whole: the text built first, so that its size is known (see replace_index).
std::expected<void, IoError> write_index_whole(int root, const std::vector<Entry>& entries) {
    auto body = records::index_text(entries);
    if (!body) return std::unexpected(IoError::other(body.error()));
    // What the store writes, it must read again.
    if (body->size() > records::kMaxIndexBytes)
        return std::unexpected(IoError::other(records::kIndexTooLarge));
    if (auto r = replace_index(root, *body); !r) return std::unexpected(IoError{r.error(), {}});
    return {};
}

// Writes the index; gives its status after the write (none when it cannot be looked at). The
// text goes to the file piece by piece as it is made: the index of a hundred thousand entries is
// tens of megabytes, which would otherwise be taken from the system afresh at every change. Where
// that cannot be done (a full disk, a text that is not UTF-8), it is written whole.
std::expected<std::optional<struct stat>, IoError> write_index_file(
    const Session& s, const std::vector<Entry>& entries) {
    const int root = s.root.get();
    std::size_t written = 0;
    bool whole = false;
    auto streamed =
        atomic_file::replace_at(root, layout::kIndex, [&](const atomic_file::Writer& w) {
            const int err = records::write_index_text(entries, [&](std::string_view piece) {
                written += piece.size();
                return written > records::kMaxIndexBytes ? EFBIG : w(piece);
            });
            whole = err == -1;
            return whole ? ECANCELED : err;
        });
    if (!streamed) {
        // What the store writes, it must read again.
        if (written > records::kMaxIndexBytes)
            return std::unexpected(IoError::other(records::kIndexTooLarge));
        if (!whole && !disk_full(streamed.error().code))
            return std::unexpected(IoError{streamed.error(), {}});
        if (auto w = write_index_whole(root, entries); !w) return std::unexpected(w.error());
    }
    struct stat st {};
    if (::fstatat(root, layout::kIndex, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

}  // namespace

std::expected<void, IoError> write_index(Session& s, Store::Cache& cache,
                                         const std::vector<Entry>& entries) {
    if (&entries != &s.entries) return write_index(s, cache, std::vector<Entry>(entries));
    auto st = write_index_file(s, entries);
    if (!st) {
        s.entries_changed();
        return std::unexpected(st.error());
    }
    cache.forget();
    if (*st) {
        s.lender.cache = &cache;
        s.index_stat = **st;
        s.matches_file = true;
    }
    return {};
}

std::expected<void, IoError> write_index(Session& s, Store::Cache& cache,
                                         std::vector<Entry>&& entries) {
    auto st = write_index_file(s, entries);
    // The session's own entries no longer match the file (or what became of it).
    s.entries_changed();
    if (!st) return std::unexpected(st.error());
    if (*st) {
        cache.remember(**st, std::move(entries));
    } else {
        cache.forget();
    }
    return {};
}

}  // namespace sorvane_core::quarantine
