#include "records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <variant>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "layout.hpp"
#include "sorvane_core/text.hpp"
#include "sorvane_strict_json/strict_json.hpp"

namespace sorvane_core::quarantine {

// ---- JSON of entries (public) ------------------------------------------------------------

std::expected<Json, std::string> to_json(const Entry& e) {
    auto orig = path_to_json(e.original_path);
    if (!orig) return std::unexpected(orig.error());
    auto stored = path_to_json(e.stored_path);
    if (!stored) return std::unexpected(stored.error());
    Json o = Json::object();
    o["id"] = e.id;
    o["original_path"] = std::move(*orig);
    o["stored_path"] = std::move(*stored);
    o["label"] = e.label;
    o["rule_id"] = e.rule_id;
    o["class"] = to_string(e.cls);
    o["size_bytes"] = e.size_bytes;
    o["quarantined_at"] = e.quarantined_at;
    o["expires_at"] = e.expires_at;
    return o;
}

std::expected<Json, std::string> to_json(const std::vector<Entry>& entries) {
    Json arr = Json::array();
    for (const Entry& e : entries) {
        auto j = to_json(e);
        if (!j) return std::unexpected(j.error());
        arr.push_back(std::move(*j));
    }
    return arr;
}

namespace {

// Appends `s` as a JSON string the way the JSON library dumps it without ASCII escaping: quote,
// backslash and control characters escaped (the short forms where JSON has them), every other
// byte as it is. False for bytes that are not UTF-8, which the library refuses or replaces.
bool append_string(std::string& out, std::string_view s) {
    if (!text::is_valid_utf8(s)) return false;
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
                out += hex;
            }
        }
    }
    out.append(s, plain);
    out += '"';
    return true;
}

template <typename Int>
void append_number(std::string& out, Int v) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end);
}

enum class Written { ok, bad_path, bad_text };

// Appends one entry object as the JSON library dumps to_json(e): compact when `indent` < 0,
// else with `indent` spaces per level, the object itself standing at `level` spaces.
Written append_entry(std::string& out, const Entry& e, int indent, int level) {
    const bool pretty = indent >= 0;
    const std::string inner =
        pretty ? std::string(static_cast<std::size_t>(level + indent), ' ') : std::string();
    bool first = true;
    auto key = [&](std::string_view k) {
        if (!first) out += ',';
        first = false;
        if (pretty) {
            out += '\n';
            out += inner;
        }
        out += '"';
        out += k;
        out += pretty ? "\": " : "\":";
    };
    out += '{';
    bool texts_ok = true;
    key("id");
    texts_ok &= append_string(out, e.id);
    // A path that is not UTF-8 is the worse failure (no lossy form can be written for it), so
    // it is told even when a text before it failed too.
    key("original_path");
    if (!append_string(out, e.original_path.native())) return Written::bad_path;
    key("stored_path");
    if (!append_string(out, e.stored_path.native())) return Written::bad_path;
    key("label");
    texts_ok &= append_string(out, e.label);
    key("rule_id");
    texts_ok &= append_string(out, e.rule_id);
    key("class");
    append_string(out, to_string(e.cls));
    key("size_bytes");
    append_number(out, e.size_bytes);
    key("quarantined_at");
    append_number(out, e.quarantined_at);
    key("expires_at");
    append_number(out, e.expires_at);
    if (pretty) {
        out += '\n';
        out.append(static_cast<std::size_t>(level), ' ');
    }
    out += '}';
    return texts_ok ? Written::ok : Written::bad_text;
}

// Hands the text written so far to the writer once it holds this much (see append_list).
constexpr std::size_t kPieceBytes = 256 * 1024;

// One piece of a list written by the processors together: its text, where each item written
// whole ends in it, and what failed in it (the text then stops inside the item that failed).
struct Piece {
    std::string text;
    std::vector<std::size_t> ends;
    Written failed = Written::ok;
};

// Writes what `item` writes for each of the positions [0, n) and hands the pieces to `take` in
// order, until it returns false. The processors write pieces of the text together, a batch at a
// time, the next batch while `take` has the pieces of this one, so that the pieces never hold
// more than a few megabytes.
template <typename Item, typename Take>
void write_in_pieces(std::size_t n, const Item& item, const Take& take) {
    constexpr std::size_t kPerPiece = 512;
    constexpr std::size_t kPiecesPerBatch = 16;
    constexpr std::size_t kPerBatch = kPerPiece * kPiecesPerBatch;
    std::array<std::vector<Piece>, 2> batches = {std::vector<Piece>(kPiecesPerBatch),
                                                 std::vector<Piece>(kPiecesPerBatch)};
    const auto write_batch = [&](std::vector<Piece>& pieces, std::size_t batch) {
        tbb::parallel_for(std::size_t{0}, kPiecesPerBatch, [&](std::size_t k) {
            Piece& piece = pieces[k];
            piece.text.clear();
            piece.ends.clear();
            piece.failed = Written::ok;
            const std::size_t from = std::min(n, batch + k * kPerPiece);
            const std::size_t to = std::min(n, from + kPerPiece);
            for (std::size_t i = from; i < to; ++i) {
                piece.failed = item(piece.text, i);
                if (piece.failed != Written::ok) return;
                piece.ends.push_back(piece.text.size());
            }
        });
    };
    write_batch(batches[0], 0);
    for (std::size_t batch = 0, b = 0; batch < n; batch += kPerBatch, b ^= 1) {
        tbb::task_group next;
        if (batch + kPerBatch < n)
            next.run([&, batch, b] { write_batch(batches[b ^ 1], batch + kPerBatch); });
        bool more = true;
        for (const Piece& piece : batches[b]) {
            more = more && take(piece);
        }
        next.wait();
        if (!more) return;
    }
}

// Lists of at least this many entries are written in pieces by the processors together.
constexpr std::size_t kEntriesInPieces = 8192;

// Appends the whole list (see to_json_text) to `out`; on failure, what failed first (`out` then
// holds part of it). With `write`, the text goes to it piece by piece as it is written (the
// last piece left in `out`), and a write that fails stops the writing with its errno.
std::expected<void, std::variant<Written, int>> append_list(
    std::string& out, const std::vector<Entry>& entries, int indent,
    const atomic_file::Writer* write = nullptr) {
    if (entries.empty()) {
        out += "[]";
        return {};
    }
    const bool pretty = indent >= 0;
    if (write != nullptr) {
        out.reserve(kPieceBytes + 4096);
    } else {
        std::size_t size = out.size() + 2;
        for (const Entry& e : entries) {
            size += 256 + e.id.size() + e.original_path.native().size() +
                    e.stored_path.native().size() + e.label.size() + e.rule_id.size();
        }
        out.reserve(size);
    }
    out += '[';
    const std::string item_indent =
        pretty ? std::string(static_cast<std::size_t>(indent), ' ') : std::string();
    const auto item = [&](std::string& to, std::size_t i) {
        if (i > 0) to += ',';
        if (pretty) {
            to += '\n';
            to += item_indent;
        }
        return append_entry(to, entries[i], indent, indent);
    };
    // After each item, the text written so far goes to the writer once it holds kPieceBytes:
    // the writer is handed the same pieces whether the items were written one by one or by the
    // processors together.
    std::variant<Written, int> failed = Written::ok;
    const auto flush = [&] {
        if (write == nullptr || out.size() < kPieceBytes) return true;
        if (const int err = (*write)(out)) {
            failed = err;
            return false;
        }
        out.clear();
        return true;
    };
    if (entries.size() >= kEntriesInPieces) {
        write_in_pieces(entries.size(), item, [&](const Piece& piece) {
            const std::string_view text = piece.text;
            std::size_t from = 0;
            for (const std::size_t end : piece.ends) {
                if (write == nullptr || out.size() + (end - from) < kPieceBytes) continue;
                out += text.substr(from, end - from);
                from = end;
                if (!flush()) return false;
            }
            if (!piece.ends.empty()) out += text.substr(from, piece.ends.back() - from);
            if (piece.failed == Written::ok) return true;
            failed = piece.failed;
            return false;
        });
    } else {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (const Written w = item(out, i); w != Written::ok) {
                failed = w;
                break;
            }
            if (!flush()) break;
        }
    }
    if (failed != std::variant<Written, int>(Written::ok)) return std::unexpected(failed);
    if (pretty) out += '\n';
    out += ']';
    return {};
}

std::expected<std::string, Written> list_text(const std::vector<Entry>& entries, int indent) {
    std::string out;
    if (auto w = append_list(out, entries, indent); !w)
        return std::unexpected(std::get<Written>(w.error()));
    return out;
}

}  // namespace

std::expected<std::string, std::string> to_json_text(const std::vector<Entry>& entries,
                                                     int indent) {
    auto text = list_text(entries, indent);
    if (!text) return std::unexpected(std::string(kInvalidUtf8Path));
    return std::move(*text);
}

std::expected<void, std::string> append_json_text(std::string& out,
                                                  const std::vector<Entry>& entries) {
    const std::size_t before = out.size();
    if (!append_list(out, entries, -1)) {
        out.resize(before);
        return std::unexpected(std::string(kInvalidUtf8Path));
    }
    return {};
}

namespace records {

using detail::Fd;
using detail::Links;

std::expected<std::string, std::string> index_text(const std::vector<Entry>& entries) {
    auto text = list_text(entries, 2);
    if (text) return std::move(*text);
    if (text.error() == Written::bad_path) return std::unexpected(std::string(kInvalidUtf8Path));
    // A text that is not UTF-8 outside the paths: the library's own writer replaces its bytes.
    auto arr = to_json(entries);
    if (!arr) return std::unexpected(arr.error());
    // Paths were checked above; texts of records are UTF-8 already, so nothing is replaced.
    return arr->dump(2, ' ', false, Json::error_handler_t::replace);
}

int write_index_text(const std::vector<Entry>& entries, const atomic_file::Writer& write) {
    std::string out;
    auto done = append_list(out, entries, 2, &write);
    if (!done) {
        if (const int* err = std::get_if<int>(&done.error())) return *err;
        return -1;
    }
    return write(out);
}

namespace {

// Reads entries straight from the strict reader's events, without a JSON tree in between (a
// hundred thousand entries are read at the first command of the program): the index's array
// of entry objects, or a record's one entry object. The events are checked as the strict
// reader checks every document (repeated keys, depth, syntax); an entry needs its nine members
// with their types, and the members it does not know are passed over whatever they hold.
class EntryReader final : public sorvane_strict_json::Handler {
  public:
    enum class Shape { index, record };
    explicit EntryReader(Shape shape) : entry_depth_(shape == Shape::index ? 2 : 1) {}

    std::vector<Entry> entries;

    bool null() override { return other(); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t v) override {
        if (!known()) return ignored();
        if (field_ != Field::quarantined_at && field_ != Field::expires_at) return false;
        return set_time(v);
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (!known()) return ignored();
        if (field_ == Field::size_bytes) {
            entry_.size_bytes = v;
            return got();
        }
        if (field_ != Field::quarantined_at && field_ != Field::expires_at) return false;
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return false;
        return set_time(static_cast<std::int64_t>(v));
    }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool binary(binary_t&) override { return other(); }
    bool string(string_t& v) override {
        if (!known()) return ignored();
        switch (field_) {
            case Field::id:
                entry_.id = std::move(v);
                break;
            case Field::original_path:
                original_path_ = std::move(v);
                break;
            case Field::stored_path:
                stored_path_ = std::move(v);
                break;
            case Field::label:
                entry_.label = std::move(v);
                break;
            case Field::rule_id:
                entry_.rule_id = std::move(v);
                break;
            case Field::cls: {
                auto cls = risk_class_from_json(Json(std::move(v)));
                if (!cls) return false;
                entry_.cls = *cls;
                break;
            }
            default:
                return false;
        }
        return got();
    }
    bool start_object(std::size_t) override {
        ++depth_;
        if (depth_ == entry_depth_) {
            entry_ = Entry{};
            seen_ = 0;
            return true;
        }
        return in_unknown_member();
    }
    bool end_object() override {
        if (--depth_ != entry_depth_ - 1) return true;
        if (seen_ != kAllFields) return false;
        entries.push_back(std::move(entry_));
        path_texts_.push_back(std::move(original_path_));
        path_texts_.push_back(std::move(stored_path_));
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        // The index's own array, or one inside a member that is not read.
        return (depth_ == 1 && entry_depth_ == 2) || in_unknown_member();
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ != entry_depth_) return true;
        field_ = field_of(k);
        return true;
    }

    // Makes the paths of the entries read from their texts. A path is split into its components
    // as it is made, which costs more than reading its text: the entries of a large index are
    // shared out among the processors for it (unless `together` is false: the caller already
    // keeps every processor busy).
    void make_paths(bool together = true) {
        const auto make = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i != to; ++i) {
                entries[i].original_path = std::move(path_texts_[2 * i]);
                entries[i].stored_path = std::move(path_texts_[2 * i + 1]);
            }
        };
        constexpr std::size_t kEntriesPerTask = 2048;
        if (together) {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, entries.size(), kEntriesPerTask),
                [&](const tbb::blocked_range<std::size_t>& r) { make(r.begin(), r.end()); });
        } else {
            make(0, entries.size());
        }
        std::vector<std::string>().swap(path_texts_);
    }

  private:
    enum class Field {
        id,
        original_path,
        stored_path,
        label,
        rule_id,
        cls,
        size_bytes,
        quarantined_at,
        expires_at,
        other
    };
    static constexpr unsigned kAllFields = (1U << 9) - 1;

    static Field field_of(std::string_view k) {
        static constexpr std::pair<std::string_view, Field> kFields[] = {
            {"id", Field::id},
            {"original_path", Field::original_path},
            {"stored_path", Field::stored_path},
            {"label", Field::label},
            {"rule_id", Field::rule_id},
            {"class", Field::cls},
            {"size_bytes", Field::size_bytes},
            {"quarantined_at", Field::quarantined_at},
            {"expires_at", Field::expires_at}};
        for (const auto& [name, field] : kFields) {
            if (k == name) return field;
        }
        return Field::other;
    }

    // A value of one of the nine members of an entry (not one nested in another member).
    bool known() const { return depth_ == entry_depth_ && field_ != Field::other; }
    // A scalar that belongs to no member read here: inside an unknown member, fine; as an
    // element of the index's array or the whole text, the document is unreadable.
    bool ignored() const { return depth_ >= entry_depth_; }
    // An object or array just opened as (or inside) the value of a member that is not read.
    bool in_unknown_member() const {
        return depth_ > entry_depth_ + 1 || (depth_ == entry_depth_ + 1 && field_ == Field::other);
    }
    bool other() const { return !known() && ignored(); }

    bool set_time(std::int64_t v) {
        (field_ == Field::quarantined_at ? entry_.quarantined_at : entry_.expires_at) = v;
        return got();
    }
    bool got() {
        seen_ |= 1U << static_cast<unsigned>(field_);
        return true;
    }

    const std::size_t entry_depth_;  // where an entry's object opens: 2 in the index, 1 alone
    std::size_t depth_ = 0;          // objects and arrays open around the current event
    Field field_ = Field::other;
    Entry entry_;
    std::string original_path_, stored_path_;  // the texts of the current entry's paths
    std::vector<std::string> path_texts_;      // those of the entries read, two by two
    unsigned seen_ = 0;
};

// Reads a whole index text: its entries, paths made, or nothing for a text that is not one.
std::optional<std::vector<Entry>> read_entries(std::string_view text, bool together) {
    EntryReader reader(EntryReader::Shape::index);
    // Room for as many entries as the text could hold (each takes at least this many bytes):
    // growing the list step by step would move every entry several times. What is not used is
    // never touched.
    constexpr std::size_t kLeastEntryBytes = 128;
    reader.entries.reserve(text.size() / kLeastEntryBytes);
    // Only an array passes at the outermost level: anything else stops the reading.
    if (sorvane_strict_json::read(text, reader)) return std::nullopt;
    reader.make_paths(together);
    return std::move(reader.entries);
}

bool json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the pieces of a large index begin when it is read in pieces: 0, then for each of the
// `count` - 1 even shares of the text the first place past its start that follows a line feed
// and whitespace and holds '{'. The written index starts each entry so; a raw line feed is never
// inside a string, but such a place may still open an object nested in an entry (a wrong guess
// that makes the pieces fail to read, see parse_index). Each search starts past the place found
// before it, so that the text is gone through once.
std::vector<std::size_t> piece_starts(std::string_view text, std::size_t count) {
    std::vector<std::size_t> starts{0};
    for (std::size_t k = 1; k < count; ++k) {
        std::size_t at = std::max(text.size() / count * k, starts.back() + 1);
        for (;;) {
            at = text.find('\n', at);
            if (at == std::string_view::npos) return starts;
            while (at < text.size() && json_space(text[at])) ++at;
            if (at == text.size()) return starts;
            if (text[at] == '{') break;
        }
        starts.push_back(at);
    }
    return starts;
}

// Reads the piece [from, to) of an index text as a document of its own. Every piece but the
// last ends with a comma and whitespace after its last entry: that comma becomes the array's
// closing bracket; every piece but the first gets an opening one. A piece must hold entries,
// and one that is not the last holds no NUL byte (the reader takes that for the end of the
// text, which would pass over what follows it in the piece).
std::optional<std::vector<Entry>> read_piece(std::string_view text, std::size_t from,
                                             std::size_t to) {
    std::string piece;
    if (from > 0) piece += '[';
    if (to == text.size()) {
        piece.append(text, from);
    } else {
        std::size_t end = to;
        while (end > from && json_space(text[end - 1])) --end;
        if (end == from || text[end - 1] != ',') return std::nullopt;
        const std::string_view body = text.substr(from, end - 1 - from);
        if (body.find('\0') != std::string_view::npos) return std::nullopt;
        piece.reserve(body.size() + 2);
        piece += body;
        piece += ']';
    }
    auto entries = read_entries(piece, false);
    if (entries && entries->empty()) return std::nullopt;
    return entries;
}

}  // namespace

std::optional<std::vector<Entry>> parse_index(std::string_view bytes, std::size_t piece_bytes) {
    // The index is an array of entries: split between two of them, each piece is an array of
    // entries too, and the text is an index exactly when every piece reads (see read_piece),
    // with their entries in order. A piece that fails may be a wrong guess or a damaged text:
    // the whole text is then read in one go, which alone says whether it is an index.
    constexpr std::size_t kMaxPieces = 64;
    const std::size_t count =
        std::min(kMaxPieces, bytes.size() / std::max<std::size_t>(1, piece_bytes));
    const std::vector<std::size_t> starts = piece_starts(bytes, count);
    if (starts.size() < 2) return read_entries(bytes, true);
    std::vector<std::optional<std::vector<Entry>>> pieces(starts.size());
    std::atomic<bool> failed = false;
    tbb::parallel_for(std::size_t{0}, starts.size(), [&](std::size_t k) {
        if (failed.load(std::memory_order_relaxed)) return;
        const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
        pieces[k] = read_piece(bytes, starts[k], to);
        if (!pieces[k]) failed = true;
    });
    if (failed) return read_entries(bytes, true);
    // The pieces' entries moved to their places in one list, by the processors together.
    std::vector<std::size_t> places{0};
    for (const auto& piece : pieces) places.push_back(places.back() + piece->size());
    std::vector<Entry> entries(places.back());
    tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t k) {
        std::move(pieces[k]->begin(), pieces[k]->end(), entries.begin() + places[k]);
        pieces[k].reset();
    });
    return entries;
}

std::optional<std::vector<Entry>> parse_index(std::string_view bytes) {
    return parse_index(bytes, kIndexPieceBytes);
}

std::expected<std::string, std::string> record_text(const Entry& e) {
    std::string out;
    const Written w = append_entry(out, e, 2, 0);
    if (w == Written::ok) return out;
    if (w == Written::bad_path) return std::unexpected(std::string(kInvalidUtf8Path));
    auto o = to_json(e);
    if (!o) return std::unexpected(o.error());
    return o->dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Entry> parse_record(std::string_view bytes) {
    EntryReader reader(EntryReader::Shape::record);
    // Only one entry object passes at the outermost level.
    if (sorvane_strict_json::read(bytes, reader) || reader.entries.size() != 1) return std::nullopt;
    reader.make_paths();
    return std::move(reader.entries.front());
}

// ---- record files --------------------------------------------------------------------------

std::expected<Fd, IoError> open_folder(int root) {
    if (::mkdirat(root, layout::kRecords, 0777) != 0 && errno != EEXIST)
        return std::unexpected(IoError::sys(errno));
    Fd fd = detail::open_folder_at(root, layout::kRecords, Links::refuse);
    if (!fd.ok()) return std::unexpected(IoError::sys(errno));
    return fd;
}

std::expected<Fd, IoError> create(int records, const Entry& e) {
    auto body = record_text(e);
    if (!body) return std::unexpected(IoError::other(body.error()));
    if (body->size() > kMaxRecordBytes) return std::unexpected(IoError::other(kIndexTooLarge));
    const std::string name = layout::record_name(e.id);
    Fd fd(::openat(records, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   0666));
    if (!fd.ok()) return std::unexpected(IoError::sys(errno));
    std::string_view rest = *body;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::sys(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd;
}

std::expected<void, IoError> write(int records, const Entry& e) {
    auto fd = create(records, e);
    if (!fd) return std::unexpected(fd.error());
    if (::fdatasync(fd->get()) != 0) return std::unexpected(IoError::sys(errno));
    if (int err = fd->close_checked()) return std::unexpected(IoError::sys(err));
    return {};
}

void remove(int records, std::string_view id) {
    if (records >= 0 && layout::has_record_name(id))
        ::unlinkat(records, layout::record_name(id).c_str(), 0);
}

}  // namespace records
}  // namespace sorvane_core::quarantine
