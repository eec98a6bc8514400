#include "session.hpp"

#include <fcntl.h>

#include <atomic>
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

std::atomic<bool> coarse_file_states{false};

}  // namespace

void force_coarse_file_states(bool on) {
    coarse_file_states.store(on);
}

FileState FileState::of(const struct stat& st) {
    if (coarse_file_states.load()) return FileState{true, st.st_dev, 0, st.st_size, 0, {}, {}};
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

std::optional<HeldIndex> HeldIndex::open(int root) {
    Fd fd(::openat(root, layout::kIndex, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return std::nullopt;
    return HeldIndex{std::move(fd), FileState::of(st)};
}

bool HeldIndex::is(const struct stat& now) const {
    struct stat held {};
    // A state that was read always exists: a closed handle holds nothing.
    return fd.ok() && state == FileState::of(now) && ::fstat(fd.get(), &held) == 0 &&
           held.st_nlink > 0 && held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

bool Store::Cache::take_if_holds(const struct stat& st, std::vector<Entry>& out, HeldIndex& file) {
    const std::lock_guard hold(mutex_);
    if (!index_.is(st)) return false;
    out = std::move(entries_);
    entries_.clear();
    file = std::move(index_);
    return true;
}

void Store::Cache::remember(HeldIndex file, std::vector<Entry> list) {
    const std::lock_guard hold(mutex_);
    index_ = std::move(file);
    entries_ = std::move(list);
}

void Store::Cache::forget() {
    const std::lock_guard hold(mutex_);
    index_.fd.reset();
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
    if (lender.cache == nullptr || !matches_file) return;
    if (in_order && !mark.empty() && lock) {
        // Left for the next opening, in this process or another. A write cut short leaves a
        // text that is no seal: that opening then looks through the store.
        const std::string seal = seal_text(mark, Folders::of(root.get()), index.state);
        if (seal != lock_text &&
            ::pwrite(lock->fd(), seal.data(), seal.size(), 0) == static_cast<ssize_t>(seal.size()))
            (void)::ftruncate(lock->fd(), static_cast<off_t>(seal.size()));
    }
    lender.cache->remember(std::move(index), std::move(entries));
}

namespace {

void append_state(std::string& out, const FileState& f) {
    if (!f.exists) {
        out += " -";
        return;
    }
    const long long figures[] = {
        static_cast<long long>(f.dev),          static_cast<long long>(f.ino),
        static_cast<long long>(f.size),         static_cast<long long>(f.links),
        static_cast<long long>(f.mtime.tv_sec), f.mtime.tv_nsec,
        static_cast<long long>(f.ctime.tv_sec), f.ctime.tv_nsec};
    char sep = ' ';
    for (const long long v : figures) {
        out += sep;
        out += std::to_string(v);
        sep = ':';
    }
}

}  // namespace

std::string seal_text(const std::string& mark, const Folders& folders, const FileState& index) {
    std::string out = mark;
    out += "\nin order";
    for (const FileState* f : {&folders.root, &folders.records, &folders.removing, &index})
        append_state(out, *f);
    out += '\n';
    return out;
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

// The lock file's text, as far as a mark and a seal go (empty when none can be read).
std::string read_lock_text(int lock) {
    char buf[512];
    const ssize_t n = ::pread(lock, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The mark: the lock file's first line.
std::string mark_of(const std::string& lock_text) {
    return lock_text.substr(0, lock_text.find('\n'));
}

// Whether the lock file holds the seal of the store as it stands, the index being the file the
// session holds: the store is in order.
bool sealed(const Session& s) {
    return !s.mark.empty() &&
           s.lock_text == seal_text(s.mark, Folders::of(s.root.get()), s.index.state);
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
        s.matches_file = true;
    };
    if (cache.take_if_holds(st, s.entries, s.index)) {
        lend();
        s.in_order = sealed(s);
        return true;
    }
    cache.forget();
    auto file = HeldIndex::open(s.root.get());
    if (!file) return errno == ENOENT;
    if (auto bytes = atomic_file::read_open(file->fd.get(), records::kMaxIndexBytes)) {
        if (auto entries = records::parse_index(*bytes)) {
            s.entries = std::move(*entries);
            s.index = std::move(*file);
            lend();
            s.in_order = sealed(s);
            return true;
        }
    }
    return false;
}

}  // namespace

std::expected<Session, QError> begin(const fs::path& root, Store::Cache& cache, bool changing) {
    auto fd = open_root(root);
    if (!fd) return std::unexpected(fd.error());
    Session s;
    s.root = std::move(*fd);
    auto lock = detail::FileLock::acquire(s.root.get(), layout::kLock);
    if (!lock && lock.error().code == ETIMEDOUT) return std::unexpected(refused(kBusy));
    if (!lock) return std::unexpected(io_err(IoError{lock.error(), {}}));
    s.lock.emplace(std::move(*lock));
    s.lock_text = read_lock_text(s.lock->fd());
    s.mark = mark_of(s.lock_text);

    auto read = read_index(s, cache);
    if (!read) return std::unexpected(io_err(read.error()));
    // A seal that cannot be taken away would vouch for the changes this session makes.
    if ((changing || !*read) && !touch(s)) return std::unexpected(io_err(IoError::sys(errno)));
    if (!*read) {
        if (auto aside = set_index_aside(s, cache); !aside)
            return std::unexpected(io_err(aside.error()));
    }
    return s;
}

bool touch(Session& s) {
    // Unlike any mark before it: this process's id, the time and a count of this process's marks.
    static std::atomic<std::uint64_t> made{0};
    const std::string mark = std::to_string(::getpid()) + "-" +
                             std::to_string(layout::unix_nanos()) + "-" +
                             std::to_string(made.fetch_add(1));
    const int fd = s.lock->fd();
    const bool sealed_before = s.lock_text.find('\n') != std::string::npos;
    // Emptied first: a write cut short leaves no seal behind.
    const bool emptied = ::ftruncate(fd, 0) == 0;
    const bool written =
        emptied && ::pwrite(fd, mark.data(), mark.size(), 0) == static_cast<ssize_t>(mark.size());
    // Without a mark of its own, this session can vouch for nothing at the next opening.
    s.mark = written ? mark : std::string();
    s.lock_text = s.mark;
    if (!sealed_before) return true;
    // A seal that outlived a power cut would vouch for a store this session then changed.
    const int err = !emptied ? errno : ::fdatasync(fd) != 0 ? errno : 0;
    errno = err;
    return err == 0;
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

// Writes the index; gives the new file held open (none when it cannot be opened). The
// text goes to the file piece by piece as it is made: the index of a hundred thousand entries is
// tens of megabytes, which would otherwise be taken from the system afresh at every change. Where
// that cannot be done (a full disk, a text that is not UTF-8), it is written whole.
std::expected<std::optional<HeldIndex>, IoError> write_index_file(
    Session& s, Store::Cache& cache, const std::vector<Entry>& entries) {
    const int root = s.root.get();
    // The file about to be replaced is let go first: on a full disk, its space is what the new
    // one needs (see replace_index).
    s.index.fd.reset();
    s.entries_changed();
    cache.forget();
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
    // Under the writers' lock, the file at the index's name is the one just written.
    return HeldIndex::open(root);
}

}  // namespace

std::expected<void, IoError> write_index(Session& s, Store::Cache& cache,
                                         const std::vector<Entry>& entries) {
    if (&entries != &s.entries) return write_index(s, cache, std::vector<Entry>(entries));
    auto file = write_index_file(s, cache, entries);
    if (!file) return std::unexpected(file.error());
    if (*file) {
        s.lender.cache = &cache;
        s.index = std::move(**file);
        s.matches_file = true;
    }
    return {};
}

std::expected<void, IoError> write_index(Session& s, Store::Cache& cache,
                                         std::vector<Entry>&& entries) {
    // The session's own entries no longer match the file (or what became of it).
    auto file = write_index_file(s, cache, entries);
    if (!file) return std::unexpected(file.error());
    if (*file) cache.remember(std::move(**file), std::move(entries));
    return {};
}

}  // namespace sorvane_core::quarantine
