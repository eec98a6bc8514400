// Store::add_all: moving a cleanup's items into the quarantine, each recorded before it moves,
// all indexed with one write at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include <tbb/parallel_for.h>

#include "layout.hpp"
#include "records.hpp"
#include "session.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_core::quarantine {
namespace fs = std::filesystem;

namespace {

using detail::Fd;
using detail::Links;
using layout::PlaceParent;
using Result = std::expected<Entry, QError>;

// Items of a cleanup whose records are flushed together before they move.
constexpr std::size_t kAddChunk = 64;

// Refusals that need nothing of the store come first, so they cost no lock.
std::expected<PlaceParent, QError> precheck(const FoundItem& item, const fs::path& place) {
    if (item.cls == RiskClass::irreplaceable)
        return std::unexpected(refused("item Insubstituível"));
    if (!detail::last_normal_component(item.path.native()))
        return std::unexpected(refused("caminho sem nome"));
    if (paths::has_nul(item.path.native()) || paths::has_nul(place.native()))
        return std::unexpected(io_err(IoError::other(paths::kNulByte)));
    // The index records the path as JSON text: bytes that are not UTF-8 could not be
    // written, and the item could never find its way back.
    if (!paths::is_utf8(item.path))
        return std::unexpected(io_err(IoError::other(kInvalidUtf8Path)));
    auto parent = layout::split_place(place);
    if (!parent) return std::unexpected(refused("caminho sem nome"));
    return *parent;
}

// One cleanup under way: the session (taken at the first item that needs the store), what moved
// and the folder the last item lay in.
class Adder {
  public:
    Adder(const Store& store, Store::Cache& cache, std::uint32_t days)
        : store_(store), cache_(cache), days_(days) {}

    std::vector<Result> run(const std::vector<FoundItem>& items,
                            const std::vector<fs::path>& places);

  private:
    // An item whose record is written, waiting for its flush and its move.
    struct Pending {
        std::size_t slot;  // index into the chunk's results
        Entry entry;
        fs::path place;
        PlaceParent parent;
        Fd record;
        int error = 0;
    };
    struct Moved {
        std::size_t result;  // also the item's index
        std::string name;    // the item's name inside its entry folder
    };
    using Slots = std::vector<std::optional<Result>>;

    std::expected<void, QError> start_session();
    const fs::path& place_of(std::size_t i) const;
    std::string fresh_id(const FoundItem& item) const;
    Entry make_entry(const FoundItem& item);
    std::vector<Pending> prepare_chunk(std::size_t start, Slots& slots);
    static void flush_records(std::vector<Pending>& pending);
    void move_chunk(std::size_t start, std::vector<Pending>& pending, Slots& slots);
    std::expected<int, IoError> folder_of(const Pending& p);
    int move_item(int from, const Pending& p);
    void collect(Slots& slots);
    void undo_moves(const IoError& why);

    const Store& store_;
    Store::Cache& cache_;
    std::uint32_t days_;
    const std::vector<FoundItem>* items_ = nullptr;
    const std::vector<fs::path>* places_ = nullptr;
    std::optional<Session> session_;
    Fd records_;
    std::unordered_set<std::string> ids_;
    std::vector<Moved> moved_;
    std::vector<Result> results_;
    std::string open_folder_key_;  // the folder `open_folder_` holds, with its kind
    Fd open_folder_;
    bool stopped_ = false;
};

std::expected<void, QError> Adder::start_session() {
    if (session_) return {};
    auto s = begin(store_.root, cache_);
    if (!s) return std::unexpected(s.error());
    auto r = records::open_folder(s->root.get());
    if (!r) return std::unexpected(io_err(r.error()));
    session_.emplace(std::move(*s));
    records_ = std::move(*r);
    // Room for every item at once: a list of a hundred thousand entries grown step by step
    // would be held twice while it moves.
    session_->entries.reserve(session_->entries.size() + items_->size());
    ids_.reserve(session_->entries.size() + items_->size());
    for (const Entry& e : session_->entries) ids_.insert(e.id);
    return {};
}

// Where the item lies as its checks saw it.
const fs::path& Adder::place_of(std::size_t i) const {
    const auto& places = *places_;
    return i < places.size() && !places[i].empty() ? places[i] : (*items_)[i].path;
}

// A fresh id: the path and the time in nanoseconds, moved on while it is taken.
std::string Adder::fresh_id(const FoundItem& item) const {
    std::int64_t ns = layout::unix_nanos();
    for (;;) {
        std::string id = disk::short_hash(text::of_path(item.path) + "|" + std::to_string(ns));
        if (!ids_.contains(id) && !layout::exists_at(session_->root.get(), id.c_str()) &&
            !layout::exists_at(records_.get(), layout::record_name(id).c_str()))
            return id;
        ++ns;
    }
}

Entry Adder::make_entry(const FoundItem& item) {
    Entry entry;
    entry.id = fresh_id(item);
    ids_.insert(entry.id);
    const std::string name(*detail::last_normal_component(item.path.native()));
    entry.original_path = item.path;
    // Made from one text: a path joined part by part keeps room to grow in its list of parts, and
    // a cleanup holds a hundred thousand of them.
    std::string stored = store_.root.native();
    if (!stored.empty() && stored.back() != '/') stored += '/';
    stored += entry.id;
    stored += '/';
    stored += name;
    entry.stored_path = fs::path(std::move(stored));
    entry.label = item.label;
    entry.rule_id = item.rule_id;
    entry.cls = item.cls;
    entry.size_bytes = item.size_bytes;
    // Taken just before the move (and its record), so the record and the index agree.
    entry.quarantined_at = static_cast<std::int64_t>(disk::now_secs());
    entry.expires_at = entry.quarantined_at + static_cast<std::int64_t>(days_) * 86400;
    return entry;
}

// The chunk's items checked and their records written (not yet flushed).
std::vector<Adder::Pending> Adder::prepare_chunk(std::size_t start, Slots& slots) {
    std::vector<Pending> pending;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const std::size_t i = start + k;
        const FoundItem& item = (*items_)[i];
        const fs::path& place = place_of(i);
        auto parent = precheck(item, place);
        if (!parent) {
            slots[k] = std::unexpected(parent.error());
            continue;
        }
        if (auto s = start_session(); !s) {
            slots[k] = std::unexpected(s.error());
            continue;
        }
        Entry entry = make_entry(item);
        auto record = records::create(records_.get(), entry);
        if (!record) {
            records::remove(records_.get(), entry.id);
            slots[k] = std::unexpected(io_err(record.error()));
            continue;
        }
        pending.push_back(
            Pending{k, std::move(entry), place, std::move(*parent), std::move(*record)});
    }
    return pending;
}

// The records are flushed side by side: the file system commits concurrent flushes together,
// several times faster than one after another.
void Adder::flush_records(std::vector<Pending>& pending) {
    tbb::parallel_for(std::size_t{0}, pending.size(), [&](std::size_t j) {
        Pending& p = pending[j];
        p.error = ::fdatasync(p.record.get()) == 0 ? p.record.close_checked() : errno;
    });
}

// The folder the item lies in, reached without following a link (kept open for the next item
// of the same folder).
std::expected<int, IoError> Adder::folder_of(const Pending& p) {
    const bool absolute = p.place.native().starts_with('/');
    const std::string key = (absolute ? "/" : ".") + p.parent.folder;
    if (key != open_folder_key_ || !open_folder_.ok()) {
        open_folder_key_.clear();
        auto f = layout::open_place_folder(p.parent.folder, absolute);
        if (!f) return std::unexpected(IoError{f.error(), {}});
        open_folder_ = std::move(*f);
        open_folder_key_ = key;
    }
    return open_folder_.get();
}

// The record is on disk before the entry folder exists and the item moves: from then on a crash
// loses nothing, and a record whose item never moved is dropped at the next open. 0 or the errno.
int Adder::move_item(int from, const Pending& p) {
    const int root_fd = session_->root.get();
    const std::string& id = p.entry.id;
    const std::string name = p.entry.stored_path.filename().native();
    struct stat st {};
    if (::fstatat(from, p.parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (::mkdirat(root_fd, id.c_str(), 0777) != 0) return errno;
    Fd folder = detail::open_folder_at(root_fd, id.c_str(), Links::refuse);
    // A rename only: across volumes it fails with EXDEV and nothing is ever copied.
    const int err = folder.ok() ? detail::rename_exclusive(from, p.parent.name.c_str(),
                                                           folder.get(), name.c_str())
                                : errno;
    if (err != 0) ::unlinkat(root_fd, id.c_str(), AT_REMOVEDIR);
    return err;
}

void Adder::move_chunk(std::size_t start, std::vector<Pending>& pending, Slots& slots) {
    for (Pending& p : pending) {
        const std::string& id = p.entry.id;
        if (p.error != 0) {
            records::remove(records_.get(), id);
            slots[p.slot] = std::unexpected(io_err(IoError::sys(p.error)));
            continue;
        }
        // A stop ends the cleanup here: the items not reached keep their places and their
        // records go.
        if (stopped_ || store_.stop.stop_requested()) {
            stopped_ = true;
            records::remove(records_.get(), id);
            continue;
        }
        auto from = folder_of(p);
        if (!from) {
            records::remove(records_.get(), id);
            slots[p.slot] = std::unexpected(io_err(from.error()));
            continue;
        }
        if (const int err = move_item(*from, p); err != 0) {
            records::remove(records_.get(), id);
            if (err == EXDEV)
                slots[p.slot] =
                    std::unexpected(QError{QError::CrossVolume{(*items_)[start + p.slot].path}});
            else
                slots[p.slot] = std::unexpected(io_err(IoError::sys(err)));
            continue;
        }
        session_->entries.push_back(p.entry);
        session_->entries_changed();
        moved_.push_back(Moved{start + p.slot, p.entry.stored_path.filename().native()});
        slots[p.slot] = std::move(p.entry);
    }
}

// The chunk's results in item order, up to the first item a stop left untouched.
void Adder::collect(Slots& slots) {
    for (auto& slot : slots) {
        if (!slot) break;
        results_.push_back(std::move(*slot));
    }
}

// No index lists the moved items: each goes back where it was, unless something new took its
// place meanwhile; the error says where one lies when it cannot go back (its record lists it
// again at the next open).
void Adder::undo_moves(const IoError& why) {
    cache_.forget();
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
        const Entry e = *results_[it->result];
        const fs::path& place = place_of(it->result);
        const auto parent = layout::split_place(place);
        const bool absolute = place.native().starts_with('/');
        auto back = layout::open_place_folder(parent->folder, absolute);
        Fd folder = detail::open_folder_at(session_->root.get(), e.id.c_str(), Links::refuse);
        if (back && folder.ok() &&
            detail::rename_exclusive(folder.get(), it->name.c_str(), back->get(),
                                     parent->name.c_str()) == 0) {
            layout::remove_entry_folder_if_empty(session_->root.get(), e.id);
            records::remove(records_.get(), e.id);
            results_[it->result] = std::unexpected(io_err(why));
        } else {
            results_[it->result] = std::unexpected(io_err(
                IoError::other(why.text() + "; o item ficou em " + text::of_path(e.stored_path))));
        }
    }
}

std::vector<Result> Adder::run(const std::vector<FoundItem>& items,
                               const std::vector<fs::path>& places) {
    items_ = &items;
    places_ = &places;
    results_.reserve(items.size());
    for (std::size_t start = 0; start < items.size() && !stopped_; start += kAddChunk) {
        if (store_.stop.stop_requested()) break;
        Slots slots(std::min(kAddChunk, items.size() - start));
        std::vector<Pending> pending = prepare_chunk(start, slots);
        flush_records(pending);
        move_chunk(start, pending, slots);
        collect(slots);
    }
    // Records of items that failed or were not reached are removed as they go; should one
    // stay, the next open drops it.
    if (session_ && (stopped_ || results_.size() < items.size() ||
                     std::any_of(results_.begin(), results_.end(),
                                 [](const Result& r) { return !r.has_value(); })))
        session_->in_order = false;
    if (moved_.empty()) return std::move(results_);
    if (auto w = write_index(*session_, cache_, session_->entries); !w) {
        session_->in_order = false;
        undo_moves(w.error());
    }
    return std::move(results_);
}

}  // namespace

std::vector<Result> Store::add_all(const std::vector<FoundItem>& items, std::uint32_t days,
                                   const std::vector<fs::path>& places) const {
    if (items.empty()) return {};
    return Adder(*this, cache(), days).run(items, places);
}

}  // namespace sorvane_core::quarantine
