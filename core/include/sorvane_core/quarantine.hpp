// The quarantine store: cleaned items are moved (renamed, never copied) into a folder of their
// own inside the data folder and recorded in an index, from which they can be restored or
// purged for good. The store is the only code that deletes user files, and it deletes only
// entry folders inside its own folder.
//
// Every operation reads the index afresh, changes it and writes it back through a temporary
// file and one rename (both flushed to disk). Operations that read, change and write the index
// hold an exclusive advisory lock on the file "index.lock" inside the quarantine folder for
// their whole length, so two processes (or two Store objects) never lose each other's changes.
// A Store holds no open handles; it may be copied and used from any one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvane_core/os_error.hpp"
#include "sorvane_core/types.hpp"

namespace sorvane_core::quarantine {

// A failed system call (`os`), or, with `os.code` 0, a general failure described by `message`
// (e.g. the JSON writer's kInvalidUtf8Path).
struct IoError {
    OsError os;
    std::string message;

    static IoError sys(int err) { return IoError{OsError{err}, {}}; }
    static IoError other(std::string msg) { return IoError{OsError{}, std::move(msg)}; }

    // os.text() ("No such file or directory (os error 2)") for a system error, else the message.
    std::string text() const;

    bool operator==(const IoError&) const = default;
};

// One quarantined item. Field order is the JSON key order; `cls` is written as "class".
struct Entry {
    std::string id;
    std::filesystem::path original_path;
    std::filesystem::path stored_path;
    std::string label;
    std::string rule_id;
    RiskClass cls = RiskClass::regenerable;
    std::uint64_t size_bytes = 0;
    std::int64_t quarantined_at = 0;
    std::int64_t expires_at = 0;

    bool operator==(const Entry&) const = default;
};

// The store's error: one of five variants, each with its payload and its display text.
struct QError {
    struct Io {
        IoError error;
        bool operator==(const Io&) const = default;
    };
    struct NotFound {
        std::string id;
        bool operator==(const NotFound&) const = default;
    };
    struct CrossVolume {
        std::filesystem::path path;
        bool operator==(const CrossVolume&) const = default;
    };
    struct AlreadyExists {
        std::filesystem::path path;
        bool operator==(const AlreadyExists&) const = default;
    };
    struct Refused {
        std::string reason;
        bool operator==(const Refused&) const = default;
    };

    std::variant<Io, NotFound, CrossVolume, AlreadyExists, Refused> v;

    // The message the user sees, e.g. "erro de disco: ..." or "item {} não encontrado na
    // quarentena". Paths are shown as lossy UTF-8 text.
    std::string display() const;

    bool operator==(const QError&) const = default;
};

// JSON of one entry (keys in field order); fails with kInvalidUtf8Path for a path that is not
// valid UTF-8.
std::expected<Json, std::string> to_json(const Entry& e);
// The compact reply form of a list: an array of entry objects.
std::expected<Json, std::string> to_json(const std::vector<Entry>& entries);

// The index file's exact text: pretty-printed with two-space indentation, no final line break;
// "[]" when empty.
std::expected<std::string, std::string> index_text(const std::vector<Entry>& entries);

// Reads index bytes: an array of objects carrying all nine keys with values of the right type
// (unknown keys ignored; a missing or repeated key, a wrong type or trailing content makes the
// whole document unreadable). Empty when unreadable.
std::optional<std::vector<Entry>> parse_index(std::string_view bytes);

class Store {
  public:
    // The quarantine folder: the data folder joined with "Quarantine".
    std::filesystem::path root;

    // Fault-injection seam for tests only: called inside add() after the item has been moved
    // into its entry folder and before the index is written. Empty in production.
    std::function<void(const std::filesystem::path& stored)> after_move;

    // Creates `data_dir`/Quarantine and its missing parents (0777 before the umask).
    static std::expected<Store, IoError> open(const std::filesystem::path& data_dir);

    // The entries in index order; a missing or unreadable index gives an empty list.
    std::vector<Entry> list() const;

    // Writes the whole list as the new index (temporary file, flush, rename, folder flush).
    std::expected<void, IoError> save(const std::vector<Entry>& entries) const;

    // Moves the item into a new entry folder and appends its entry to the index. Refuses
    // irreplaceable items and paths without a final name; never copies across volumes. When
    // the index cannot be written, the item is moved back to its place before the error is
    // returned (if that fails too, the error text says where the item lies).
    std::expected<Entry, QError> add(const FoundItem& item, std::uint32_t days) const;

    // Moves the first entry with this id back to its original path (re-creating missing
    // parents) and drops it from the index. Returns the original path.
    std::expected<std::filesystem::path, QError> restore(std::string_view id) const;

    // Delete entry folders for good; each returns the sum of the recorded sizes removed.
    std::expected<std::uint64_t, QError> purge_expired(std::int64_t now) const;
    std::expected<std::uint64_t, QError> purge_all() const;
    std::expected<std::uint64_t, QError> purge_ids(const std::vector<std::string>& ids) const;

    // Succeeds only for a path strictly inside `root` (component-wise, no ".." component),
    // whose canonical parent also lies inside the canonical `root`, so that no edited index
    // can lead an operation outside the quarantine, not even through a linked folder.
    std::expected<void, QError> assert_inside(const std::filesystem::path& p) const;

  private:
    std::expected<std::uint64_t, QError> purge(
        const std::function<bool(const Entry&)>& chosen) const;
};

}  // namespace sorvane_core::quarantine
