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

bool Store::Cache::holds(const struct stat& st) const {
    return valid && dev == st.st_dev && ino == st.st_ino && size == st.st_size &&
           same_time(mtime, detail::mtime_spec(st)) && same_time(ctime, detail::ctime_spec(st));
}

void Store::Cache::remember(const struct stat& st, std::vector<Entry> list) {
    valid = true;
    dev = st.st_dev;
    ino = st.st_ino;
    size = st.st_size;
    mtime = detail::mtime_spec(st);
    ctime = detail::ctime_spec(st);
    entries = std::move(list);
}

QError outside_store(const fs::path& p) {
    return refused(text::of_path(p) + " fora da quarentena");
}

std::expected<Fd, IoError> open_root(const fs::path& root) {
    if (paths::has_nul(root.native())) return std::unexpected(IoError::other(paths::kNulByte));
    Fd fd = detail::open_folder_at(AT_FDCWD, root.c_str(), Links::refuse);
    if (!fd.ok()) return std::unexpected(IoError::sys(errno));
    return fd;
}

namespace {

// Keeps an index that cannot be read aside under a name of its own.
std::expected<void, IoError> set_index_aside(Session& s, Store::Cache& cache) {
    const std::string aside =
        std::string(layout::kIndex) + ".damaged-" + std::to_string(layout::unix_nanos());
    if (::renameat(s.root.get(), layout::kIndex, s.root.get(), aside.c_str()) != 0)
        return std::unexpected(IoError::sys(errno));
    cache.valid = false;
    s.index_set_aside = true;
    return {};
}

// Reads the index into the session: true when read (or missing), false when it cannot be read.
std::expected<bool, IoError> read_index(Session& s, Store::Cache& cache) {
    struct stat st {};
    if (::fstatat(s.root.get(), layout::kIndex, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return std::unexpected(IoError::sys(errno));
        cache.valid = false;
        return true;
    }
    if (cache.holds(st)) {
        s.entries = cache.entries;
        return true;
    }
    auto bytes = atomic_file::read_at(s.root.get(), layout::kIndex, records::kMaxIndexBytes,
                                      atomic_file::FinalLink::refuse);
    if (bytes) {
        if (auto entries = records::parse_index(*bytes)) {
            s.entries = *entries;
            cache.remember(st, std::move(*entries));
            return true;
        }
    } else if (bytes.error().code == ENOENT) {
        cache.valid = false;
        return true;
    }
    return false;
}

}  // namespace

std::expected<Session, IoError> begin(const fs::path& root, Store::Cache& cache) {
    auto fd = open_root(root);
    if (!fd) return std::unexpected(fd.error());
    Session s;
    s.root = std::move(*fd);
    auto lock = detail::FileLock::acquire(s.root.get(), layout::kLock);
    if (!lock) return std::unexpected(IoError{lock.error(), {}});
    s.lock.emplace(std::move(*lock));

    auto read = read_index(s, cache);
    if (!read) return std::unexpected(read.error());
    if (!*read) {
        if (auto aside = set_index_aside(s, cache); !aside) return std::unexpected(aside.error());
    }
    return s;
}

std::expected<void, IoError> write_index(Session& s, Store::Cache& cache,
                                         const std::vector<Entry>& entries) {
    auto body = records::index_text(entries);
    if (!body) return std::unexpected(IoError::other(body.error()));
    if (auto r = atomic_file::replace_at(s.root.get(), layout::kIndex, *body); !r)
        return std::unexpected(IoError{r.error(), {}});
    struct stat st {};
    if (::fstatat(s.root.get(), layout::kIndex, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        cache.remember(st, entries);
    } else {
        cache.valid = false;
    }
    return {};
}

}  // namespace sorvane_core::quarantine
