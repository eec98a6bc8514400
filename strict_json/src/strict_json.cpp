// The strict JSON reader: its own one-pass lexer and parser over the contiguous text, which
// tells exactly where each event ends, between the text and the caller's handler, which only
// sees what passed the depth and repeated-key checks. The tokens, the values and the order of
// the events are those of nlohmann's SAX parser, and a text it refuses is refused here at the
// same token: the words and the place of such a syntax fault are then taken from nlohmann's
// parser itself, run once more over the text (only for a faulty text).
#include "sorvane_strict_json/strict_json.hpp"

#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "sorvane_value_text/value_text.hpp"

namespace sorvane_strict_json {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// ---- the words of a syntax fault -------------------------------------------------------------

// Character iterator that publishes how far nlohmann's lexer has read.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, const char** mark) : p_(p), mark_(mark) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        *mark_ = p_;
        return *this;
    }
    // An input iterator must step by postfix too; the JSON lexer happens to use only prefix.
    [[maybe_unused]] CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

  private:
    const char* p_;
    const char** mark_;
};

// Follows nlohmann's parser over a text that holds a syntax fault, for the fault's words: what
// was open and whether the outermost value was whole when the fault showed, and where it did.
class SyntaxFault final : public nlohmann::json_sax<Json> {
  public:
    SyntaxFault(std::string_view text, const char* const* mark) : text_(text), mark_(mark) {}

    bool null() override { return ended(); }
    bool boolean(bool) override { return ended(); }
    bool number_integer(number_integer_t) override { return ended(); }
    bool number_unsigned(number_unsigned_t) override { return ended(); }
    bool number_float(number_float_t, const string_t&) override { return ended(); }
    bool string(string_t&) override { return ended(); }
    bool binary(binary_t&) override { return ended(); }
    bool start_object(std::size_t) override {
        open_.push_back(true);
        return true;
    }
    bool start_array(std::size_t) override {
        open_.push_back(false);
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return ended();
    }
    bool end_array() override {
        open_.pop_back();
        return ended();
    }
    bool key(string_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        std::string words = e.what();
        if (const auto tag = words.find("] "); words.starts_with("[json.") && tag != words.npos)
            words.erase(0, tag + 2);
        const auto at = static_cast<std::size_t>(*mark_ - text_.data());
        fault_ = Fault{house_words(words), words, at};
        return false;
    }

    std::optional<Fault> take() { return std::move(fault_); }

  private:
    // A value ends at the outermost level: the text's one value is whole.
    bool ended() {
        if (open_.empty()) root_done_ = true;
        return true;
    }

    // Syntax faults, worded like the messages users of JSON readers know.
    std::string house_words(const std::string& words) const {
        if (root_done_) return "trailing characters";
        if (words.find("unexpected end of input") != std::string::npos) {
            if (open_.empty()) return "EOF while parsing a value";
            return open_.back() ? "EOF while parsing an object" : "EOF while parsing a list";
        }
        // The reader's explanation, without its own position.
        const std::size_t pos = words.find("syntax error");
        return pos != std::string::npos ? words.substr(pos) : words;
    }

    std::string_view text_;
    const char* const* mark_;
    std::vector<bool> open_;  // every open container: object or array
    bool root_done_ = false;
    std::optional<Fault> fault_;
};

Fault syntax_fault(std::string_view text) {
    const char* begin = text.data();
    const char* mark = begin;
    SyntaxFault follow(text, &mark);
    Json::sax_parse(CountingIterator(begin, &mark), CountingIterator(begin + text.size(), &mark),
                    &follow);
    if (auto fault = follow.take()) return std::move(*fault);
    // Not reached: the fast reader refuses exactly what nlohmann's refuses.
    return Fault{"EOF while parsing a value", "EOF while parsing a value", text.size()};
}

// ---- the keys of one object --------------------------------------------------------------------

// The keys an object has met. Objects in stored files have a handful of keys: those are
// compared one by one in strings whose room is kept from object to object; past a few dozen a
// hash set takes over, so that a message of many keys is not read in quadratic time.
class KeySet {
  public:
    void clear() {
        if (count_ > kFew) many_ = {};
        count_ = 0;
    }
    // False when the key was met already.
    bool insert(const std::string& k) {
        if (count_ < kFew) {
            for (std::size_t i = 0; i < count_; ++i) {
                if (few_[i] == k) return false;
            }
            if (count_ == few_.size()) few_.emplace_back();
            few_[count_++] = k;
            return true;
        }
        if (count_ == kFew) many_.insert(few_.begin(), few_.begin() + kFew);
        ++count_;
        return many_.insert(k).second;
    }

  private:
    static constexpr std::size_t kFew = 32;
    std::size_t count_ = 0;
    std::vector<std::string> few_;
    std::unordered_set<std::string> many_;
};

}  // namespace

// ---- the checks between the text's events and the caller's handler ------------------------

// Sits between the parser and the caller's handler. Containers that are skipped (a member the
// handler skips, a level left out for depth) are still read for their syntax, but nothing inside
// them is checked or handed on. Every event comes with `consumed`, how far nlohmann's lexer would
// have read at it (one byte past a number, which it reads to see where the number ends), the
// place of a fault the event brings.
class Reader final {
  public:
    Reader(Handler& handler, RepeatedKeys repeated) : h_(handler), repeated_(repeated) {}

    template <class Forward>
    bool scalar(Forward forward, std::size_t end, std::size_t consumed) {
        if (skipped_ == 0 && !skip_next_) {
            h_.end_ = end;
            if (!forward()) return stopped(consumed);
        }
        skip_next_ = false;
        return true;
    }

    template <class Forward>
    bool open(Forward forward, std::size_t consumed) {
        if (skipped_ > 0 || skip_next_) {
            skip_next_ = false;
            ++skipped_;
            return true;
        }
        if (checked_ >= kMaxDepth) {
            if (!h_.leave_out_too_deep()) return fail(std::string(kRecursionLimit), consumed);
            ++skipped_;
            return true;
        }
        if (checked_ == keys_.size()) keys_.emplace_back();
        keys_[checked_++].clear();
        h_.end_ = consumed;
        return forward() || stopped(consumed);
    }

    template <class Forward>
    bool close(Forward forward, std::size_t consumed) {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        --checked_;
        h_.end_ = consumed;
        return forward() || stopped(consumed);
    }

    bool key(std::string& k, std::size_t consumed) {
        if (skipped_ > 0) return true;
        if (repeated_ == RepeatedKeys::refused && !keys_[checked_ - 1].insert(k))
            return fail("duplicate field `" + k + "`", consumed);
        h_.skip_ = false;
        if (!h_.key(k)) return stopped(consumed);
        skip_next_ = h_.skip_;
        h_.skip_ = false;
        return true;
    }

    Handler& handler() { return h_; }
    std::optional<Fault> take_fault() { return std::move(fault_); }

  private:
    bool fail(std::string what, std::size_t at) {
        if (!fault_) fault_ = Fault{what, what, at};
        return false;
    }
    bool stopped(std::size_t at) { return fail("stopped by the reader", at); }

    Handler& h_;
    RepeatedKeys repeated_;
    std::vector<KeySet> keys_;  // the checked objects and arrays: the keys each object has met
    std::size_t checked_ = 0;   // how many of them are open
    std::size_t skipped_ = 0;   // open containers inside a skipped value
    bool skip_next_ = false;    // the handler skips the value after its key
    std::optional<Fault> fault_;
};

namespace {

// ---- the lexer and parser ------------------------------------------------------------------

enum class Token {
    begin_array,
    end_array,
    begin_object,
    end_object,
    name_separator,
    value_separator,
    literal_true,
    literal_false,
    literal_null,
    value_string,
    value_unsigned,
    value_integer,
    value_float,
    end_of_input,
    fault,
};

// What may stand in a string as it is: not a quote, backslash, control character or a byte of
// a multi-byte UTF-8 sequence.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

bool in(unsigned char c, unsigned char lo, unsigned char hi) {
    return c >= lo && c <= hi;
}

// The first byte from `q` on that is not plain (or `end`): eight bytes at a time while all of
// them are below 0x80, at least 0x20, and neither a quote nor a backslash.
const char* plain_run(const char* q, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    // High bit set in each byte that is zero (and maybe in some above one that is).
    auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    while (end - q >= 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, q, 8);
        const std::uint64_t stop = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) |
                                   zero_bytes(w ^ ('"' * kOnes)) | zero_bytes(w ^ ('\\' * kOnes));
        if (stop != 0) break;
        q += 8;
    }
    while (q != end && kPlain[static_cast<unsigned char>(*q)]) ++q;
    return q;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_code_point(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp <= 0x7FF) {
        out += static_cast<char>(0xC0U | (cp >> 6U));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    } else if (cp <= 0xFFFF) {
        out += static_cast<char>(0xE0U | (cp >> 12U));
        out += static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    } else {
        out += static_cast<char>(0xF0U | (cp >> 18U));
        out += static_cast<char>(0x80U | ((cp >> 12U) & 0x3FU));
        out += static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    }
}

class Parser {
  public:
    Parser(std::string_view text, Reader& reader)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), r_(reader) {}

    // True when the text was read whole; false when the reader stopped it (its fault says why)
    // or at a syntax fault (syntax_fault()).
    bool run();
    bool syntax_fault() const { return syntax_; }

  private:
    // Just past the current token, and how far nlohmann's lexer would have read.
    std::size_t end() const { return static_cast<std::size_t>(p_ - begin_); }
    std::size_t consumed() const { return end() + (number_ && p_ < end_ ? 1 : 0); }

    Token next();
    Token scan_string();
    bool scan_escape(const char*& q);
    Token scan_number();
    Token scan_literal(std::string_view word, Token token);
    bool value(Token t);
    bool close(bool array);
    bool member(Token& t);
    bool fault() {
        syntax_ = true;
        return false;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    Reader& r_;
    bool syntax_ = false;
    bool number_ = false;  // the current token is a number
    std::string string_;   // the current string token's value
    std::string number_text_;
    std::uint64_t unsigned_ = 0;
    std::int64_t integer_ = 0;
    double float_ = 0;
};

Token Parser::next() {
    number_ = false;
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    if (p_ == end_) return Token::end_of_input;
    switch (*p_++) {
        case '[':
            return Token::begin_array;
        case ']':
            return Token::end_array;
        case '{':
            return Token::begin_object;
        case '}':
            return Token::end_object;
        case ':':
            return Token::name_separator;
        case ',':
            return Token::value_separator;
        case 't':
            return scan_literal("rue", Token::literal_true);
        case 'f':
            return scan_literal("alse", Token::literal_false);
        case 'n':
            return scan_literal("ull", Token::literal_null);
        case '"':
            return scan_string();
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            --p_;
            return scan_number();
        case '\0':  // nlohmann's lexer takes a NUL byte for the end of the text
            return Token::end_of_input;
        default:
            return Token::fault;
    }
}

Token Parser::scan_literal(std::string_view word, Token token) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
        return Token::fault;
    p_ += word.size();
    return token;
}

// The string from just past its opening quote: the runs of plain bytes are taken whole, escapes
// and multi-byte UTF-8 sequences (well-formed ones only) one by one.
Token Parser::scan_string() {
    const char* q = p_;
    const char* run = q;
    bool escaped = false;
    for (;;) {
        q = plain_run(q, end_);
        if (q == end_) return Token::fault;
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') break;
        if (c == '\\') {
            if (!escaped) string_.clear();
            escaped = true;
            string_.append(run, q);
            if (!scan_escape(q)) return Token::fault;
            run = q;
            continue;
        }
        if (c < 0x20) return Token::fault;
        // Lead bytes and the ranges of their second byte; further bytes are 80..BF.
        std::size_t more = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (in(c, 0xC2, 0xDF)) {
            more = 1;
        } else if (c == 0xE0) {
            more = 2, lo = 0xA0;
        } else if (in(c, 0xE1, 0xEC) || c == 0xEE || c == 0xEF) {
            more = 2;
        } else if (c == 0xED) {
            more = 2, hi = 0x9F;
        } else if (c == 0xF0) {
            more = 3, lo = 0x90;
        } else if (in(c, 0xF1, 0xF3)) {
            more = 3;
        } else if (c == 0xF4) {
            more = 3, hi = 0x8F;
        } else {
            return Token::fault;
        }
        if (static_cast<std::size_t>(end_ - q) <= more) return Token::fault;
        if (!in(static_cast<unsigned char>(q[1]), lo, hi)) return Token::fault;
        for (std::size_t k = 2; k <= more; ++k) {
            if (!in(static_cast<unsigned char>(q[k]), 0x80, 0xBF)) return Token::fault;
        }
        q += more + 1;
    }
    if (escaped) {
        string_.append(run, q);
    } else {
        string_.assign(p_, q);
    }
    p_ = q + 1;
    return Token::value_string;
}

// One escape, from its backslash; false for a faulty one.
bool Parser::scan_escape(const char*& q) {
    ++q;
    if (q == end_) return false;
    const char c = *q++;
    switch (c) {
        case '"':
        case '\\':
        case '/':
            string_ += c;
            return true;
        case 'b':
            string_ += '\b';
            return true;
        case 'f':
            string_ += '\f';
            return true;
        case 'n':
            string_ += '\n';
            return true;
        case 'r':
            string_ += '\r';
            return true;
        case 't':
            string_ += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
    }
    auto four_hex = [&]() -> int {
        if (end_ - q < 4) return -1;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_value(*q++);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    };
    const int first = four_hex();
    if (first < 0) return false;
    auto cp = static_cast<unsigned>(first);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end_ - q < 2 || q[0] != '\\' || q[1] != 'u') return false;
        q += 2;
        const int second = four_hex();
        if (second < 0xDC00 || second > 0xDFFF) return false;
        cp = (cp << 10U) + static_cast<unsigned>(second) - 0x35FDC00U;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return false;
    }
    append_code_point(string_, cp);
    return true;
}

// A number as nlohmann's lexer reads it: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, an
// unsigned or negative integer while it fits, else a floating-point number.
Token Parser::scan_number() {
    const char* q = p_;
    auto digits = [&] {
        const char* from = q;
        while (q != end_ && *q >= '0' && *q <= '9') ++q;
        return q != from;
    };
    const bool negative = *q == '-';
    if (negative) ++q;
    if (q == end_ || *q < '0' || *q > '9') return Token::fault;
    if (*q == '0') {
        ++q;
    } else {
        digits();
    }
    const std::size_t int_digits = static_cast<std::size_t>(q - p_) - (negative ? 1 : 0);
    bool whole = true;
    if (q != end_ && *q == '.') {
        ++q;
        if (!digits()) return Token::fault;
        whole = false;
    }
    if (q != end_ && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q != end_ && (*q == '+' || *q == '-')) ++q;
        if (!digits()) return Token::fault;
        whole = false;
    }
    const char* first = p_;
    p_ = q;
    number_ = true;
    // Integers that always fit are counted here; the others go to the C library's readers, as
    // in nlohmann's lexer (out of range: a floating-point number).
    if (whole && int_digits <= 18) {
        std::uint64_t v = 0;
        for (const char* d = first + (negative ? 1 : 0); d != q; ++d)
            v = v * 10 + static_cast<unsigned>(*d - '0');
        if (!negative) {
            unsigned_ = v;
            return Token::value_unsigned;
        }
        integer_ = -static_cast<std::int64_t>(v);
        return Token::value_integer;
    }
    number_text_.assign(first, q);
    if (whole) {
        char* stop = nullptr;
        errno = 0;
        if (!negative) {
            const unsigned long long x = std::strtoull(number_text_.c_str(), &stop, 10);
            if (errno == 0) {
                unsigned_ = x;
                return Token::value_unsigned;
            }
        } else {
            const long long x = std::strtoll(number_text_.c_str(), &stop, 10);
            if (errno == 0) {
                integer_ = x;
                return Token::value_integer;
            }
        }
    }
    // nlohmann's lexer writes the locale's decimal point for strtod, and hands that text on.
    const struct lconv* loc = std::localeconv();
    const char point = loc->decimal_point == nullptr ? '.' : *loc->decimal_point;
    for (char& c : number_text_) {
        if (c == '.') c = point;
    }
    float_ = std::strtod(number_text_.c_str(), nullptr);
    if (!std::isfinite(float_)) return Token::fault;
    return Token::value_float;
}

// The value whose first token is `t`: a scalar's event, or the opening of an object or array.
bool Parser::value(Token t) {
    Handler& h = r_.handler();
    const std::size_t at = end();
    const std::size_t seen = consumed();
    switch (t) {
        case Token::literal_null:
            return r_.scalar([&] { return h.null(); }, at, seen);
        case Token::literal_true:
            return r_.scalar([&] { return h.boolean(true); }, at, seen);
        case Token::literal_false:
            return r_.scalar([&] { return h.boolean(false); }, at, seen);
        case Token::value_unsigned:
            return r_.scalar([&] { return h.number_unsigned(unsigned_); }, at, seen);
        case Token::value_integer:
            return r_.scalar([&] { return h.number_integer(integer_); }, at, seen);
        case Token::value_float:
            return r_.scalar([&] { return h.number_float(float_, number_text_); }, at, seen);
        case Token::value_string:
            return r_.scalar([&] { return h.string(string_); }, at, seen);
        case Token::begin_object:
            return r_.open([&] { return h.start_object(static_cast<std::size_t>(-1)); }, seen);
        case Token::begin_array:
            return r_.open([&] { return h.start_array(static_cast<std::size_t>(-1)); }, seen);
        default:
            return fault();
    }
}

// The closing bracket of an array or object just read.
bool Parser::close(bool array) {
    Handler& h = r_.handler();
    return r_.close([&] { return array ? h.end_array() : h.end_object(); }, consumed());
}

// An object's member from its key, `t`, to its separator; `t` is then the value's first token.
bool Parser::member(Token& t) {
    if (t != Token::value_string) return fault();
    if (!r_.key(string_, consumed())) return false;
    if (next() != Token::name_separator) return fault();
    t = next();
    return true;
}

// The grammar and the order of events of nlohmann's SAX parser: a container's opening event as
// its bracket is read, a key's before its separator is, the text whole only when nothing but
// whitespace follows the one value.
bool Parser::run() {
    std::vector<bool> open;  // true: an array
    Token t = next();
    for (;;) {
        if (!value(t)) return false;
        if (t == Token::begin_object || t == Token::begin_array) {
            const bool array = t == Token::begin_array;
            t = next();
            if (t != (array ? Token::end_array : Token::end_object)) {
                if (!array && !member(t)) return false;
                open.push_back(array);
                continue;
            }
            if (!close(array)) return false;
        }
        // A value has ended: close what ends with it, or go on to the next one.
        for (;;) {
            if (open.empty()) return next() == Token::end_of_input || fault();
            const bool array = open.back();
            t = next();
            if (t == Token::value_separator) {
                t = next();
                if (!array && !member(t)) return false;
                break;
            }
            if (t != (array ? Token::end_array : Token::end_object)) return fault();
            if (!close(array)) return false;
            open.pop_back();
        }
    }
}

}  // namespace

std::optional<Fault> read(std::string_view text, Handler& handler, RepeatedKeys repeated) {
    if (text.starts_with(kByteOrderMark))
        return Fault{"expected value", "a byte order mark is not JSON", 1};
    Reader reader(handler, repeated);
    Parser parser(text, reader);
    if (parser.run()) return std::nullopt;
    if (parser.syntax_fault()) return syntax_fault(text);
    if (auto fault = reader.take_fault()) return fault;
    return Fault{"EOF while parsing a value", "EOF while parsing a value", text.size()};
}

// ---- Tree ---------------------------------------------------------------------------------

Json* Tree::put(Json v) {
    if (open_.empty()) {
        root_ = std::move(v);
        return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
        parent.push_back(std::move(v));
        return &parent.back();
    }
    Json& slot = parent[key_];  // a repeated key (when allowed) takes the last value
    slot = std::move(v);
    return &slot;
}

bool Tree::null() {
    put(nullptr);
    return true;
}
bool Tree::boolean(bool v) {
    put(v);
    return true;
}
bool Tree::number_integer(number_integer_t v) {
    put(v);
    return true;
}
bool Tree::number_unsigned(number_unsigned_t v) {
    put(v);
    return true;
}
bool Tree::number_float(number_float_t v, const string_t&) {
    put(v);
    return true;
}
bool Tree::string(string_t& v) {
    put(std::move(v));
    return true;
}
bool Tree::binary(binary_t& v) {
    put(Json::binary(std::move(v)));
    return true;
}
bool Tree::start_object(std::size_t) {
    open_.push_back(put(Json::object()));
    return true;
}
bool Tree::start_array(std::size_t) {
    open_.push_back(put(Json::array()));
    return true;
}
bool Tree::end_object() {
    open_.pop_back();
    return true;
}
bool Tree::end_array() {
    open_.pop_back();
    return true;
}
bool Tree::key(string_t& k) {
    key_ = std::move(k);
    return true;
}

std::expected<Json, Fault> parse(std::string_view text, RepeatedKeys repeated) {
    Tree tree;
    if (auto fault = read(text, tree, repeated)) return std::unexpected(std::move(*fault));
    return std::move(tree.value());
}

// ---- numbers ------------------------------------------------------------------------------

std::expected<std::uint64_t, std::string> unsigned_value(const Json& v, std::uint64_t max,
                                                         std::string_view type_name) {
    auto out_of_range = [&] {
        return std::unexpected(sorvane_value_text::invalid_value(v, type_name));
    };
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > max) return out_of_range();
        return n;
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return out_of_range();
        return static_cast<std::uint64_t>(n);
    }
    return std::unexpected(sorvane_value_text::invalid_type(v, type_name));
}

}  // namespace sorvane_strict_json
