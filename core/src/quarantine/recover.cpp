// Bringing the store into order when it is opened: what a crash, a lost index or an
// interrupted purge left behind is put right before any operation reads the index.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "layout.hpp"
#include "records.hpp"
#include "session.hpp"
#include "sorvane_core/atomic_file.hpp"
#include "tree_remover.hpp"

namespace sorvane_core::quarantine {
namespace {

using detail::Fd;
using detail::Links;

// The ids of the entries listed, each with whether it has a record. Every open looks up each
// name of the records folder and of the quarantine folder, a hundred thousand of each in a large
// quarantine: an open-addressing table of positions in the session's list, each slot holding a
// part of its id's hash and, when short enough (as the store's own ids are), the id itself, so
// that a lookup mostly reads one slot: read from the entries themselves, each id would be
// sought at a place of its own in a list of tens of megabytes.
class Listed {
  public:
    explicit Listed(const std::vector<Entry>& entries) : entries_(entries) { rebuild(); }

    // The position of the first entry listed with this id.
    std::optional<std::size_t> find(std::string_view id) const {
        const std::uint64_t h = hash(id);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.pos == 0) return std::nullopt;
            if (holds(slot, h, id)) return slot.pos - 1;
        }
    }
    bool contains(std::string_view id) const { return find(id).has_value(); }

    // Whether the entry at a position has a record (only until the list changes).
    bool has_record(std::size_t pos) const { return has_record_[pos] != 0; }
    void set_has_record(std::size_t pos) { has_record_[pos] = 1; }

    // Lists the entries appended to the list since, each with a record.
    void add_appended() {
        const std::size_t from = has_record_.size();
        has_record_.resize(entries_.size(), 1);
        if (entries_.size() * 2 + 2 > slots_.size()) return fill_slots();
        for (std::size_t pos = from; pos < entries_.size(); ++pos) insert(pos);
    }

    // Lists the entries anew after the list changed otherwise (none known to have a record).
    void rebuild() {
        fill_slots();
        has_record_.assign(entries_.size(), 0);
    }

  private:
    static constexpr std::size_t kHeldId = 23;  // the longest id a slot holds itself

    // Two slots to a cache line.
    struct alignas(32) Slot {
        std::uint32_t check = 0;   // the high half of the id's hash
        std::uint32_t pos = 0;     // the entry's position plus one; 0 for an empty slot
        std::uint8_t id_size = 0;  // the id's length when held here, else more than kHeldId
        std::array<char, kHeldId> id{};
    };

    static std::uint64_t hash(std::string_view id) {
        // Mixed so that both the high half (kept in the slot) and the low bits (the start of
        // the probe) depend on every byte.
        std::uint64_t h = std::hash<std::string_view>{}(id);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }

    // Whether the slot stands for `id`, whose hash is `h`.
    bool holds(const Slot& slot, std::uint64_t h, std::string_view id) const {
        if (slot.check != static_cast<std::uint32_t>(h >> 32)) return false;
        if (slot.id_size <= kHeldId) return std::string_view(slot.id.data(), slot.id_size) == id;
        return entries_[slot.pos - 1].id == id;
    }

    void fill_slots() {
        std::size_t size = 16;
        while (size < entries_.size() * 2 + 2) size *= 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        for (std::size_t pos = 0; pos < entries_.size(); ++pos) insert(pos);
    }

    void insert(std::size_t pos) {
        const std::string& id = entries_[pos].id;
        const std::uint64_t h = hash(id);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.pos == 0) {
                slot.check = static_cast<std::uint32_t>(h >> 32);
                slot.pos = static_cast<std::uint32_t>(pos + 1);
                slot.id_size = static_cast<std::uint8_t>(std::min(id.size(), kHeldId + 1));
                if (id.size() <= kHeldId) id.copy(slot.id.data(), id.size());
                return;
            }
            // An id listed twice: the first entry stands for it.
            if (holds(slot, h, id)) return;
        }
    }

    const std::vector<Entry>& entries_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::vector<char> has_record_;
};

// An entry listed again from its record, with the record's modification time: records are
// written in the order of the moves, which orders entries of the same second.
using Found = std::pair<Entry, timespec>;

// The order in which entries listed again from their records join the index: by their time,
// then by their records' modification times, then by id.
bool earlier(const Found& a, const Found& b) {
    if (a.first.quarantined_at != b.first.quarantined_at)
        return a.first.quarantined_at < b.first.quarantined_at;
    if (a.second.tv_sec != b.second.tv_sec) return a.second.tv_sec < b.second.tv_sec;
    if (a.second.tv_nsec != b.second.tv_nsec) return a.second.tv_nsec < b.second.tv_nsec;
    return a.first.id < b.first.id;
}

std::vector<std::string> names_in(detail::Folder& folder) {
    std::vector<std::string> names;
    while (const auto* de = folder.next()) names.emplace_back(de->d_name);
    folder.close();
    return names;
}

// The names in the folder that `keep` accepts; the folder is read to its end first, so that what
// is done with them changes nothing under the listing. A quarantine of 100,000 entries lists as
// many names, nearly all of them of listed entries and left alone: they are looked at in place.
template <typename Keep>
std::vector<std::string> names_in(detail::Folder& folder, Keep keep) {
    std::vector<std::string> names;
    while (const auto* de = folder.next()) {
        const std::string_view name(de->d_name);
        if (keep(name)) names.emplace_back(name);
    }
    folder.close();
    return names;
}

// The id that a record's file name gives, when it is one of the store's making.
std::optional<std::string_view> record_id(std::string_view name) {
    if (!name.ends_with(layout::kRecordSuffix)) return std::nullopt;
    name.remove_suffix(std::string_view(layout::kRecordSuffix).size());
    if (!layout::has_record_name(name)) return std::nullopt;
    return name;
}

// Whether the item named in an entry folder is there, unless the system says nothing is there
// (an unreadable folder counts as present).
bool item_present(int root, const std::string& id, const std::string& item) {
    Fd folder = detail::open_folder_at(root, id.c_str(), Links::refuse);
    struct stat st {};
    return (folder.ok() && ::fstatat(folder.get(), item.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) ||
           (errno != ENOENT && errno != ENOTDIR);
}

// Looks at one record of an entry the index lacks: gives the entry when its item lies in its
// entry folder; drops the record (and an empty entry folder) of an item that never moved or
// went back.
std::optional<Found> look_at_record(const Store& store, int root, int records,
                                    const std::string& name, const std::string& id) {
    auto bytes = atomic_file::read_at(records, name, records::kMaxRecordBytes,
                                      atomic_file::FinalLink::refuse);
    std::optional<Entry> e = bytes ? records::parse_record(*bytes) : std::nullopt;
    const auto item = e ? detail::last_normal_component(e->original_path.native())
                        : std::optional<std::string_view>{};
    if (!e || e->id != id || !item || !layout::is_plain_name(*item)) {
        // A record that cannot be read is kept, with its entry folder, unless the folder holds
        // nothing: then no item ever moved under it.
        if (::unlinkat(root, id.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            ::unlinkat(records, name.c_str(), 0);
        return std::nullopt;
    }
    const std::string item_name(*item);
    if (!item_present(root, id, item_name)) {
        // Written before a move that never happened, or left by a restore that finished.
        ::unlinkat(records, name.c_str(), 0);
        ::unlinkat(root, id.c_str(), AT_REMOVEDIR);
        return std::nullopt;
    }
    e->stored_path = store.root / id / item_name;
    struct stat rst {};
    ::fstatat(records, name.c_str(), &rst, AT_SYMLINK_NOFOLLOW);
    return Found{std::move(*e), detail::mtime_spec(rst)};
}

// Every entry that has a record and an item but is missing from the index joins it again, in
// the order of their times. Notes the ids listed and which have a record. True when any joined.
std::expected<bool, IoError> relist_from_records(const Store& store, Session& s, int records,
                                                 Listed& listed) {
    auto list = detail::Folder::open_in(s.root.get(), layout::kRecords, Links::refuse);
    if (!list) return std::unexpected(IoError{list.error(), {}});
    const auto unlisted = names_in(*list, [&](std::string_view name) {
        const auto id = record_id(name);
        if (!id) return false;
        const auto pos = listed.find(*id);
        if (!pos) return true;
        listed.set_has_record(*pos);
        return false;
    });
    std::vector<Found> found;
    for (const std::string& name : unlisted) {
        const std::string id(*record_id(name));
        if (auto f = look_at_record(store, s.root.get(), records, name, id))
            found.push_back(std::move(*f));
    }
    std::sort(found.begin(), found.end(), earlier);
    for (auto& f : found) s.entries.push_back(std::move(f.first));
    if (!found.empty()) {
        s.entries_changed();
        listed.add_appended();
    }
    return !found.empty();
}

// Entries listed before records were kept get theirs now. False when one could not be written.
bool give_records(const Session& s, int records, Listed& listed) {
    bool all = true;
    for (const Entry& e : s.entries) {
        if (!layout::has_record_name(e.id)) continue;
        const auto pos = listed.find(e.id);
        if (!pos || listed.has_record(*pos)) continue;
        if (records::write(records, e)) {
            listed.set_has_record(*pos);
        } else {
            all = false;
        }
    }
    return all;
}

// Empty folders of no entry (older versions made the folder before the move).
void remove_empty_unlisted_folders(const Store& store, const Session& s, const Listed& listed) {
    auto top = detail::Folder::open(store.root.native(), Links::refuse);
    if (!top) return;
    const auto unlisted = names_in(
        *top, [&](std::string_view n) { return !layout::is_store_name(n) && !listed.contains(n); });
    for (const std::string& n : unlisted) ::unlinkat(s.root.get(), n.c_str(), AT_REMOVEDIR);
}

// The entry that a folder left in ".removing" belongs to: its name is the entry's id, a dash
// and a time.
std::optional<std::string> owner_of(const std::string& name) {
    const auto dash = name.rfind('-');
    if (dash == std::string::npos) return std::nullopt;
    std::string id = name.substr(0, dash);
    if (!layout::has_record_name(id)) return std::nullopt;
    return id;
}

// What interrupted purges left in ".removing" is removed now, and its entries, when still
// listed, leave the index: a purge moves a folder there before anything of it goes. A folder
// that cannot be removed (a mount inside, no permission) goes back in its place while its entry
// is listed. Gives true when entries left the index; `all_gone` false when something is left.
bool finish_interrupted_purges(const Store& store, Session& s, int records, Listed& listed,
                               bool& all_gone) {
    all_gone = false;
    if (::mkdirat(s.root.get(), layout::kRemoving, 0777) != 0 && errno != EEXIST) return false;
    Fd removing = detail::open_folder_at(s.root.get(), layout::kRemoving, Links::refuse);
    if (!removing.ok()) return false;
    auto left = detail::Folder::open_in(s.root.get(), layout::kRemoving, Links::refuse);
    if (!left) return false;
    all_gone = true;
    TreeRemover remover(removing.get(), store.stop);
    std::unordered_set<std::string> done;
    for (const std::string& name : names_in(*left)) {
        const auto id = owner_of(name);
        const int err = remover.remove(removing.get(), name);
        if (err == ECANCELED) {
            all_gone = false;
            break;
        }
        if (err != 0 && err != ENOENT) all_gone = false;
        if (!id || !listed.contains(*id)) continue;
        if (err == 0 || err == ENOENT) {
            done.insert(*id);
            records::remove(records, *id);
        } else if (!layout::exists_at(s.root.get(), id->c_str())) {
            detail::rename_exclusive(removing.get(), name.c_str(), s.root.get(), id->c_str());
        }
    }
    if (done.empty()) return false;
    std::erase_if(s.entries, [&](const Entry& e) { return done.contains(e.id); });
    s.entries_changed();
    listed.rebuild();
    return true;
}

}  // namespace

std::expected<void, IoError> recover(const Store& store, Session& s, Store::Cache& cache) {
    auto records = records::open_folder(s.root.get());
    if (!records) return std::unexpected(records.error());

    Listed listed(s.entries);
    auto relisted = relist_from_records(store, s, records->get(), listed);
    if (!relisted) return std::unexpected(relisted.error());
    const bool all_recorded = give_records(s, records->get(), listed);
    bool all_gone = false;
    const bool dropped = finish_interrupted_purges(store, s, records->get(), listed, all_gone);
    remove_empty_unlisted_folders(store, s, listed);

    bool written = true;
    if (*relisted || dropped || s.index_set_aside) {
        // On a full disk this may fail: the operation that follows works on the list as it
        // stands, a purge frees space first, and the next open writes the index again.
        written = write_index(s, cache, s.entries).has_value();
    }
    // What could not be put right now is tried again at the next open.
    s.in_order = all_recorded && all_gone && written;
    return {};
}

}  // namespace sorvane_core::quarantine
