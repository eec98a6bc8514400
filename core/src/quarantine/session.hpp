// One store operation's hold on the quarantine: the folder opened (never through a link), the
// writers' lock for the whole operation, and the index as it stands; plus the errors every
// operation words the same way (not part of the public interface).
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../file_system.hpp"
#include "sorvane_core/quarantine.hpp"

namespace sorvane_core::quarantine {

// The parsed index as last read or written through a Store object, reused while the file is
// unchanged: every write replaces the file, so a new write shows as a new file.
struct Store::Cache {
    bool valid = false;
    dev_t dev{};
    ino_t ino{};
    off_t size{};
    timespec mtime{};
    timespec ctime{};
    std::vector<Entry> entries;

    // Whether this holds the index file whose status is `st`.
    bool holds(const struct stat& st) const;
    void remember(const struct stat& st, std::vector<Entry> entries);
};

struct Session {
    detail::Fd root;
    std::optional<detail::FileLock> lock;
    std::vector<Entry> entries;
    bool index_set_aside = false;
};

// The quarantine folder itself, opened without following a link at its place: items would go
// wherever a link pointed. A link or anything else that is not a folder there is refused in
// words (refused_root).
std::expected<detail::Fd, QError> open_root(const std::filesystem::path& root);

// The refusal of a quarantine folder that is a link or not a folder at all; none when nothing
// or a real folder lies there (or it cannot be looked at).
std::optional<QError> refused_root(const std::filesystem::path& root);

// Takes the lock and reads the index (from the cache while the file is unchanged). An index
// that cannot be read (damaged, empty, not a regular file, too large) would be taken for an
// empty quarantine and replaced by the next write: it is kept aside under a name of its own
// first, and the session starts from an empty list.
// The lock held by another copy beyond the wait limit is refused in words (kBusy).
std::expected<Session, QError> begin(const std::filesystem::path& root, Store::Cache& cache);

// Why a purge leaves an entry whose folder holds the mount point of another file system (after
// the mounted folder's path).
inline constexpr const char* kOtherVolume =
    " é outro volume montado dentro da quarentena; desmonte-o antes de apagar a entrada";

// Why the store refuses to act while another copy of the program holds its lock.
inline constexpr const char* kBusy =
    "outra cópia do Sorvane está usando a quarentena; tente de novo em instantes";

// Writes the list as the new index and remembers it.
std::expected<void, IoError> write_index(Session& s, Store::Cache& cache,
                                         const std::vector<Entry>& entries);

// Brings the store into order at open (see Store::open); the caller holds the session.
std::expected<void, IoError> recover(const Store& store, Session& s, Store::Cache& cache);

inline QError io_err(IoError e) {
    return QError{QError::Io{std::move(e)}};
}
inline QError refused(std::string reason) {
    return QError{QError::Refused{std::move(reason)}};
}
// The refusal of a path that leads outside the quarantine.
QError outside_store(const std::filesystem::path& p);
// A store error where only a system error can be given (Store::open, Store::save): the system
// error itself, or the store's words as a general failure.
IoError as_io_error(const QError& e);

}  // namespace sorvane_core::quarantine
