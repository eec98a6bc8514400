// The one way this program reads JSON text: the stored files (settings, rule catalog,
// quarantine index and records) and the page's call messages all go through `read`.
//
// What the reader holds for every text, before any value reaches the caller:
// - One JSON value, whitespace (space, tab, line feed, carriage return) around it and nothing
//   else: no byte-order mark before it, no second value after it.
// - Objects and arrays nest at most kMaxDepth deep (the outermost value is the first level).
//   The text is read in one pass without recursion, so any depth is read safely; what nests
//   deeper is refused, or left out when the caller's handler asks for that.
// - A key given twice within one object is refused ("duplicate field `k`"), unless the caller
//   reads as the page's JSON reader does (RepeatedKeys::last_holds).
// - Every fault comes with the byte offset where it shows and with the house's words for it.
//
// Callers either take the whole value (`parse`, which builds an nlohmann::json) or read with a
// handler of their own that builds what they need (`read` with a `Handler`).
//
// Thread-safe: no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane_strict_json {

using Json = nlohmann::json;

// How deep objects and arrays may nest; a real document needs a handful of levels.
inline constexpr std::size_t kMaxDepth = 128;

// The words for a value that nests deeper than kMaxDepth.
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

enum class RepeatedKeys {
    refused,     // stored files: a key given twice makes the text unreadable
    last_holds,  // call messages: the last of two equal keys holds, as the page's reader has it
};

struct Fault {
    // The house's words: "duplicate field `k`", "recursion limit exceeded", "trailing
    // characters", "EOF while parsing a value" (an object, a list), "expected value" (a
    // byte-order mark), or the JSON reader's explanation from "syntax error" on.
    std::string what;
    // For a syntax fault the JSON reader's whole sentence without its tag ("parse error at line
    // 1, column 2: syntax error while parsing ..."), which may quote bytes that are not UTF-8;
    // `what` otherwise.
    std::string reader_words;
    // Byte offset just past the byte where the fault shows.
    std::size_t at = 0;
};

// Receives the events of a text that pass the checks above, in nlohmann's SAX form. A handler
// that returns false stops the reading (a fault "stopped by the reader").
class Handler : public nlohmann::json_sax<Json> {
  public:
    // Syntax faults are worded by the reader, never handed on.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) final {
        return false;
    }

    // Byte offset just past the value that the current event reports: a scalar's last byte,
    // a container's closing bracket (its opening one for start_object and start_array).
    std::size_t end() const { return end_; }

  protected:
    // Called from key(): the member's value is read for its syntax only, neither checked
    // (depth, repeated keys) nor handed on; the handler sees the key and nothing after it.
    void skip_value() { skip_ = true; }

    // An object or array opens past kMaxDepth. True leaves it out (read for its syntax only,
    // nothing handed on, the reading goes on after it); false, the default, refuses the text.
    virtual bool leave_out_too_deep() { return false; }

  private:
    friend class Reader;
    std::size_t end_ = 0;
    bool skip_ = false;
};

// Reads `text` into `handler`; nothing when the whole text was read.
std::optional<Fault> read(std::string_view text, Handler& handler,
                          RepeatedKeys repeated = RepeatedKeys::refused);

// A handler that builds the value as nlohmann::json. After a fault, `value()` holds what was
// built up to it (members of the outermost object read before the fault are there).
class Tree : public Handler {
  public:
    bool null() override;
    bool boolean(bool v) override;
    bool number_integer(number_integer_t v) override;
    bool number_unsigned(number_unsigned_t v) override;
    bool number_float(number_float_t v, const string_t&) override;
    bool string(string_t& v) override;
    bool binary(binary_t& v) override;
    bool start_object(std::size_t) override;
    bool end_object() override;
    bool start_array(std::size_t) override;
    bool end_array() override;
    bool key(string_t& k) override;

    Json& value() { return root_; }
    const Json& value() const { return root_; }
    // Objects and arrays open around the current event (0 at the outermost level).
    std::size_t depth() const { return open_.size(); }

  private:
    Json* put(Json v);
    Json root_;
    std::vector<Json*> open_;
    std::string key_;
};

// The value of `text`, or the fault that stops it.
std::expected<Json, Fault> parse(std::string_view text,
                                 RepeatedKeys repeated = RepeatedKeys::refused);

// An unsigned integer no larger than `max` ("-0" counts as 0): a negative or too large integer
// gives "invalid value: integer `{n}`, expected {type_name}", anything else (a fraction
// included) "invalid type: ..., expected {type_name}".
std::expected<std::uint64_t, std::string> unsigned_value(const Json& v, std::uint64_t max,
                                                         std::string_view type_name);

}  // namespace sorvane_strict_json
