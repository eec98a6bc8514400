// One store operation's hold on the quarantine: the folder opened (never through a link), the
// writers' lock for the whole operation, and the index as it stands; plus the errors every
// operation words the same way (not part of the public interface).
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../file_system.hpp"
#include "sorvane_core/quarantine.hpp"

namespace sorvane_core::quarantine {

// A file's or folder's identity, size, link count and times, as lstat gives them: nothing was
// written, made or removed in it between two equal states (within the step of the file system's
// clock).
struct FileState {
    bool exists = false;
    dev_t dev{};
    ino_t ino{};
    off_t size{};
    nlink_t links{};
    timespec mtime{};
    timespec ctime{};

    static FileState of(const struct stat& st);
    // The state of `name` in the folder `dir` (not existing when it cannot be looked at).
    static FileState at(int dir, const char* name);
    bool operator==(const FileState& o) const;
};

// Tests only: makes every FileState read as on a file system whose clock stands still and that
// gives each new file the number of one removed before it (every time, inode number and link
// count reads as 0), so that states tell two files apart by size alone.
void force_coarse_file_states(bool on);

// How the store's folders stand: the quarantine folder, the records folder and ".removing".
// Whatever the opening's checks look for (an entry folder, a record or a purge's leftover that a
// copy of the program made or removed before it stopped halfway) changes at least one of them.
struct Folders {
    FileState root, records, removing;

    static Folders of(int root);
    bool operator==(const Folders&) const = default;
};

// The index file as this process read or wrote it, held open: while it is open, the file system
// gives its inode number to no other file, so a file at the index's name with this number is
// this very file, whatever the step of the file system's clock; a file replaced since shows no
// links through the handle. Every write replaces the file, so another copy's write always shows.
struct HeldIndex {
    detail::Fd fd;
    FileState state;  // as it was when opened

    // Opens the index inside the open quarantine folder, never through a link and never waiting
    // on a FIFO; none, with errno set, when it cannot be opened.
    static std::optional<HeldIndex> open(int root);
    // Whether `now`, the status of what lies at the index's name now, is this file unchanged.
    bool is(const struct stat& now) const;
};

// The parsed index as last read or written, reused while the file is the one held open. One
// cache serves every Store object of the same quarantine folder in the process (see Store::open),
// so that each command does not parse the whole index again; its own lock lets commands on other
// threads use it.
struct Store::Cache {
    // Calls `use` with the entries, under this cache's lock, when this holds the index file
    // whose status is `st`; gives whether it did.
    template <typename Use>
    bool use_if_holds(const struct stat& st, Use&& use) const {
        const std::lock_guard hold(mutex_);
        if (!index_.is(st)) return false;
        use(std::as_const(entries_));
        return true;
    }
    // Moves them and the held file into `out` and `file` instead, leaving the cache empty until
    // they are remembered again.
    bool take_if_holds(const struct stat& st, std::vector<Entry>& out, HeldIndex& file);
    void remember(HeldIndex file, std::vector<Entry> entries);
    void forget();

  private:
    mutable std::mutex mutex_;
    HeldIndex index_;  // the index file whose entries these are (closed: none)
    std::vector<Entry> entries_;
};

// The cache of the quarantine folder `root`, shared with the last Store opened on that folder in
// this process (only the most recent folder's is kept).
std::shared_ptr<Store::Cache> shared_cache(const std::filesystem::path& root);

struct Session {
    Session() = default;
    Session(Session&&) = default;
    Session& operator=(Session&&) = delete;
    // Gives the entries back to the cache they came from while they still match the index file:
    // copying a hundred thousand entries costs more than the command itself.
    ~Session();

    detail::Fd root;
    std::optional<detail::FileLock> lock;
    // The mark in the lock file as this session found or left it (empty: none could be read or
    // written), and the lock file's whole text as found or left (the mark and any seal; see
    // seal_text).
    std::string mark;
    std::string lock_text;
    // The index's entries, moved out of the cache (or parsed) for this session.
    std::vector<Entry> entries;
    bool index_set_aside = false;
    // Whether the store is in order: nothing that the opening's checks put right is there (as
    // far as this session knows). Set when the checks were done, or not needed; an operation
    // that may leave something behind (a failure, a stop) clears it.
    bool in_order = false;

    // Whether `entries` is exactly what the held index file holds. Every change to `entries`
    // clears it (entries_changed); writing them as the index sets it again.
    bool matches_file = false;
    HeldIndex index;
    struct Lender {
        Store::Cache* cache = nullptr;
        Lender() = default;
        Lender(Lender&& o) noexcept : cache(std::exchange(o.cache, nullptr)) {}
        Lender& operator=(Lender&&) = delete;
    } lender;

    void entries_changed() { matches_file = false; }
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
// A session that will change the store leaves its mark at once (`changing`, see touch); the
// opening's session does so only once it looks through the store.
std::expected<Session, QError> begin(const std::filesystem::path& root, Store::Cache& cache,
                                     bool changing = true);

// Leaves a mark of this session in the lock file, unlike any mark before it, before anything of
// the store changes: another copy that left the store in order then sees at its next opening
// that the store may have changed since, whatever the file system's clock can tell. A seal that
// stood in the lock file is gone for good (flushed to disk) before the session goes on: false,
// with errno set, when it could not be taken away, and nothing may change then.
bool touch(Session& s);

// The lock file's text once a session with the mark `mark` left the store in order: the mark,
// then a line that gives the folders and the index file as they stood. An opening (in this
// process or a new one) that finds exactly this text, the folders and the index file unchanged,
// knows that no copy of the program has changed the store since (every change starts with a new
// mark) and skips the look through every entry folder and record.
std::string seal_text(const std::string& mark, const Folders& folders, const FileState& index);

// Why a purge leaves an entry whose folder holds the mount point of another file system (after
// the mounted folder's path).
inline constexpr const char* kOtherVolume =
    " é outro volume montado dentro da quarentena; desmonte-o antes de apagar a entrada";

// Why the store refuses to act while another copy of the program holds its lock.
inline constexpr const char* kBusy =
    "outra cópia do Sorvane está usando a quarentena; tente de novo em instantes";

// Writes the list as the new index and remembers it: the session's own entries go back to the
// cache when the session ends, another list is copied (or moved) into it now.
std::expected<void, IoError> write_index(Session& s, Store::Cache& cache,
                                         const std::vector<Entry>& entries);
std::expected<void, IoError> write_index(Session& s, Store::Cache& cache,
                                         std::vector<Entry>&& entries);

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
