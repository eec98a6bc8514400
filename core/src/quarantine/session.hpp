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
// wherever a link pointed.
std::expected<detail::Fd, IoError> open_root(const std::filesystem::path& root);

// Takes the lock and reads the index (from the cache while the file is unchanged). An index
// that cannot be read (damaged, empty, not a regular file, too large) would be taken for an
// empty quarantine and replaced by the next write: it is kept aside under a name of its own
// first, and the session starts from an empty list.
std::expected<Session, IoError> begin(const std::filesystem::path& root, Store::Cache& cache);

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

}  // namespace sorvane_core::quarantine
