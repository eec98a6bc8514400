// What the store writes and reads: the index file's text, each entry's record beside it, and
// the readers of both (not part of the public interface).
//
// Records: ".records/<id>.json" holds each entry's own record, written (and flushed) before its
// item moves, so that no crash or lost index strands an item: opening the store lists again
// every entry that the index lacks.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../file_system.hpp"
#include "sorvane_core/atomic_file.hpp"
#include "sorvane_core/quarantine.hpp"

namespace sorvane_core::quarantine::records {

// The one size limit of the index for its writer and its reader: 1 GiB, some 2 million
// entries with long paths. A larger index is never written (the change that would need it is
// refused) and never read (it is kept aside as damaged and its entries are listed again from
// their records).
inline constexpr std::size_t kMaxIndexBytes = std::size_t{1} << 30;
// The same for one record: a record holds one entry, whose paths the system bounds far below.
inline constexpr std::size_t kMaxRecordBytes = 1024 * 1024;
// Why a change that would make the index or a record too large is refused.
inline constexpr const char* kIndexTooLarge =
    "a quarentena ficaria grande demais para o seu índice; apague entradas antes de limpar mais";

// The index file's exact text: pretty-printed with two-space indentation, no final line break;
// "[]" when empty.
std::expected<std::string, std::string> index_text(const std::vector<Entry>& entries);

// The same text handed to `write` in pieces of a bounded size, so that the text of a hundred
// thousand entries is never held whole: 0 once all is written, the writer's errno when it
// failed, or -1 for a text that cannot be written so (one that is not UTF-8, which index_text
// refuses or writes in the JSON library's way).
int write_index_text(const std::vector<Entry>& entries, const atomic_file::Writer& write);

// Reads index bytes: an array of objects carrying all nine keys with values of the right type
// (unknown keys ignored; a missing or repeated key, a wrong type or trailing content makes the
// whole document unreadable). Empty when unreadable.
std::optional<std::vector<Entry>> parse_index(std::string_view bytes);

// The least share of the index text that one processor reads (about 64 shares at most): a text
// of less than two shares is read in one go.
inline constexpr std::size_t kIndexPieceBytes = 512 * 1024;
// The same reading with another least share (the default's reading is the same).
std::optional<std::vector<Entry>> parse_index(std::string_view bytes, std::size_t piece_bytes);

// One entry's record as stored beside the index: the entry object, indented as in the index.
std::expected<std::string, std::string> record_text(const Entry& e);
// Reads one record: an object carrying all nine keys (as one element of the index).
std::optional<Entry> parse_record(std::string_view bytes);

// ---- record files --------------------------------------------------------------------------

// The folder of the records inside the open quarantine folder, created when missing (never
// through a link).
std::expected<detail::Fd, IoError> open_folder(int root);

// Creates an entry's record with its content, not yet flushed; gives the open file.
std::expected<detail::Fd, IoError> create(int records, const Entry& e);

// Writes an entry's record and flushes it to disk.
std::expected<void, IoError> write(int records, const Entry& e);

// Removes an entry's record (errors ignored; nothing for a closed folder, -1).
void remove(int records, std::string_view id);

}  // namespace sorvane_core::quarantine::records
