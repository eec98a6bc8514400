// The quarantine store: cleaned items are moved (renamed, never copied) into a folder of their
// own inside the data folder and recorded in an index, from which they can be restored or
// purged for good. The store is the only code that deletes user files, and it deletes only
// entry folders inside its own folder.
//
// Layout inside the quarantine folder `root`:
//   index.json            the index (the list commands read and write), index.json.tmp while it
//                         is replaced
//   index.lock            the writers' lock; it holds the mark of the last session that began
//                         to change the store and, once a session left the store in order, its
//                         seal: a new process that finds the seal standing skips the opening's
//                         look through every entry folder and record
//   <id>/<name>           an entry folder holding the moved item under its own name
//   .records/<id>.json    each entry's own record, written (and flushed) before its item moves,
//                         so that no crash or lost index strands an item: opening the store
//                         lists again every entry that the index lacks
//   .removing/            entry folders being purged: out of the index first, removed after;
//                         what an interrupted purge leaves there is removed at the next open
// Names beginning with "." or "index." can be no entry's id, so none of them meets an item.
//
// Acting on what was checked: every operation works inside folders it opened itself, reached
// one component at a time without following links (the item's canonical folder from "/", the
// original place's parents from the home folder, entry folders from `root`), and the last step
// renames exclusively, so a folder swapped for a link between a check and the act is refused
// and nothing that appeared at a restored item's place is ever replaced.
//
// Every operation that reads, changes and writes the index holds an exclusive advisory lock on
// "index.lock" for its whole length, so two processes (or two Store objects, or two threads)
// never lose each other's changes. A Store holds no open handles between calls; it may be copied
// and used from any one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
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
    std::string text() const;

    bool operator==(const QError&) const = default;
};

// JSON of one entry (keys in field order); fails with kInvalidUtf8Path for a path that is not
// valid UTF-8.
std::expected<Json, std::string> to_json(const Entry& e);
// The compact reply form of a list: an array of entry objects.
std::expected<Json, std::string> to_json(const std::vector<Entry>& entries);
// The text of that list, written straight from the entries: byte for byte what dumping
// to_json(entries) gives, compact (indent < 0, the reply form) or with `indent` spaces per
// level, without the tree of a hundred thousand entries in between. Fails with
// kInvalidUtf8Path for any text that is not valid UTF-8 (as the strict dump of a reply does).
std::expected<std::string, std::string> to_json_text(const std::vector<Entry>& entries,
                                                     int indent = -1);
// The same compact text appended to `out` (unchanged on failure).
std::expected<void, std::string> append_json_text(std::string& out,
                                                  const std::vector<Entry>& entries);

class Store {
  public:
    // The quarantine folder: the data folder joined with "Quarantine".
    std::filesystem::path root;
    // The user's home folder: items are restored only to places below it.
    std::filesystem::path home;
    // Asked between items: once a stop is requested, a cleanup or purge under way ends at the
    // next item boundary (what was done is recorded, nothing is lost) and a purge leaves the
    // folders still to remove for the next open.
    std::stop_token stop;

    // Creates `data_dir`/Quarantine and its missing parents (0777 before the umask) and opens
    // it, refusing a link in its place. Then, under the lock, brings the store into order: an
    // index that cannot be read (damaged, empty, not a regular file, larger than the index's
    // size limit) is kept aside as "index.json.damaged-<nanoseconds>"; every entry that
    // has a record and an item in its entry folder but is missing from the index is listed
    // again (after the listed ones, in the order of their times); records of items that never
    // moved or went back are dropped; listed entries without a record get one; leftovers of
    // interrupted purges are removed. A store that an operation of this process left in order,
    // its folders, index and lock file's mark unchanged since, is not looked through again. The
    // system error when the folder cannot be created or opened, or the lock cannot be taken.
    static std::expected<Store, IoError> open(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& home,
                                              std::stop_token stop = {});

    // The entries in index order; a missing or unreadable index gives an empty list.
    std::vector<Entry> list() const;
    // The compact reply text of that list (as to_json_text gives it), written from the entries
    // where they are kept rather than from a copy of a hundred thousand of them.
    std::expected<std::string, std::string> list_text() const;

    // Writes the whole list as the new index (temporary file, flush, rename, folder flush).
    std::expected<void, IoError> save(const std::vector<Entry>& entries) const;

    // Moves the item into a new entry folder and records it. `place` is where the item really
    // lies as its checks saw it (its canonical path); empty means the item's own path. Every
    // folder on the way to `place` is opened without following links, so an item is moved only
    // from the place that was checked. Refuses irreplaceable items, paths without a final name
    // and paths that are not UTF-8 (the index could not record them); never copies across
    // volumes. When the index cannot be written, the item is moved back to its place before the
    // error is returned (if that fails too, the error text says where the item lies).
    std::expected<Entry, QError> add(const FoundItem& item, std::uint32_t days,
                                     const std::filesystem::path& place = {}) const;

    // add for many items under one lock, with one index write at the end: one result per item
    // tried, in order (fewer than the items when a stop was requested). `places` is empty or
    // holds one place per item.
    std::vector<std::expected<Entry, QError>> add_all(
        const std::vector<FoundItem>& items, std::uint32_t days,
        const std::vector<std::filesystem::path>& places = {}) const;

    // Moves the first entry with this id back to its original path (re-creating missing
    // parents, never following a link on the way, never replacing anything there) and drops
    // it from the index. Refuses an original path outside the home folder or inside the
    // quarantine folder. Returns the original path.
    std::expected<std::filesystem::path, QError> restore(std::string_view id) const;

    // Delete entry folders for good; each returns the sum of the recorded sizes removed. An
    // entry leaves the index before its folder is removed. An entry whose folder cannot be
    // removed stays listed (with what is left of its folder) while the others go on; the
    // first such failure is returned after the index is written.
    std::expected<std::uint64_t, QError> purge_expired(std::int64_t now) const;
    std::expected<std::uint64_t, QError> purge_all() const;
    std::expected<std::uint64_t, QError> purge_ids(const std::vector<std::string>& ids) const;

    // Succeeds only for a path strictly inside `root` (component-wise, no ".." component),
    // whose canonical parent also lies inside the canonical `root`, so that no edited index
    // can lead an operation outside the quarantine, not even through a linked folder.
    std::expected<void, QError> assert_inside(const std::filesystem::path& p) const;

    // The parsed index as last read or written in this process, reused while the file it came
    // from, held open, is still the one at the index's name (the store's own).
    struct Cache;

  private:
    // Shared by copies of this object (which use it from one thread at a time).
    mutable std::shared_ptr<Cache> cache_;
    Cache& cache() const;
    std::expected<std::uint64_t, QError> purge(
        const std::function<bool(const Entry&)>& chosen) const;
};

}  // namespace sorvane_core::quarantine
