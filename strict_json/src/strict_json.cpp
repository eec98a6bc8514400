// The strict JSON reader: nlohmann's SAX parser (one pass, no recursion) between a counting
// iterator, which tells where each event ends, and the caller's handler, which only sees what
// passed the depth and repeated-key checks.
#include "sorvane_strict_json/strict_json.hpp"

#include <iterator>
#include <set>
#include <utility>

#include "sorvane_value_text/value_text.hpp"

namespace sorvane_strict_json {
namespace {

// Character iterator that publishes how far the JSON lexer has read.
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
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

  private:
    const char* p_;
    const char** mark_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// Sits between nlohmann's parser and the caller's handler. Containers that are skipped (a
// member the handler skips, a level left out for depth) are still followed for the syntax
// faults' words, but nothing inside them is checked or handed on.
class Reader final : public nlohmann::json_sax<Json> {
  public:
    Reader(std::string_view text, const char* const* mark, Handler& handler, RepeatedKeys repeated)
        : text_(text), mark_(mark), h_(handler), repeated_(repeated) {}

    bool null() override {
        return scalar([&] { return h_.null(); }, consumed());
    }
    bool boolean(bool v) override {
        return scalar([&] { return h_.boolean(v); }, consumed());
    }
    bool number_integer(number_integer_t v) override {
        return scalar([&] { return h_.number_integer(v); }, number_end());
    }
    bool number_unsigned(number_unsigned_t v) override {
        return scalar([&] { return h_.number_unsigned(v); }, number_end());
    }
    bool number_float(number_float_t v, const string_t& s) override {
        return scalar([&] { return h_.number_float(v, s); }, number_end());
    }
    bool string(string_t& v) override {
        return scalar([&] { return h_.string(v); }, consumed());
    }
    bool binary(binary_t& v) override {
        return scalar([&] { return h_.binary(v); }, consumed());
    }
    bool start_object(std::size_t n) override {
        return open(true, [&] { return h_.start_object(n); });
    }
    bool start_array(std::size_t n) override {
        return open(false, [&] { return h_.start_array(n); });
    }
    bool end_object() override {
        return close([&] { return h_.end_object(); });
    }
    bool end_array() override {
        return close([&] { return h_.end_array(); });
    }
    bool key(string_t& k) override {
        if (skipped_ > 0) return true;
        if (repeated_ == RepeatedKeys::refused && !keys_.back().insert(k).second)
            return fail("duplicate field `" + k + "`");
        h_.skip_ = false;
        if (!h_.key(k)) return stopped();
        skip_next_ = h_.skip_;
        h_.skip_ = false;
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        if (fault_) return false;
        std::string words = e.what();
        if (const auto tag = words.find("] "); words.starts_with("[json.") && tag != words.npos)
            words.erase(0, tag + 2);
        fault_ = Fault{syntax_words(words), words, consumed()};
        return false;
    }

    std::optional<Fault> take_fault() { return std::move(fault_); }
    bool complete() const { return root_done_; }

  private:
    std::size_t consumed() const { return static_cast<std::size_t>(*mark_ - text_.data()); }

    // The lexer has read one character past a number to see where it ends.
    std::size_t number_end() const {
        std::size_t at = consumed();
        if (at > 0) {
            const char last = text_[at - 1];
            const bool digit_like = (last >= '0' && last <= '9') || last == '.' || last == 'e' ||
                                    last == 'E' || last == '+' || last == '-';
            if (!digit_like) --at;
        }
        return at;
    }

    bool fail(std::string what) {
        if (!fault_) fault_ = Fault{what, what, consumed()};
        return false;
    }
    bool stopped() { return fail("stopped by the reader"); }

    // A value ends at the outermost level: the text's one value is whole.
    void ended() {
        if (all_open_.empty()) root_done_ = true;
    }

    template <class Forward>
    bool scalar(Forward forward, std::size_t end) {
        if (skipped_ == 0 && !skip_next_) {
            h_.end_ = end;
            if (!forward()) return stopped();
        }
        skip_next_ = false;
        ended();
        return true;
    }

    template <class Forward>
    bool open(bool object, Forward forward) {
        all_open_.push_back(object);
        if (skipped_ > 0 || skip_next_) {
            skip_next_ = false;
            ++skipped_;
            return true;
        }
        if (keys_.size() >= kMaxDepth) {
            if (!h_.leave_out_too_deep()) return fail(std::string(kRecursionLimit));
            ++skipped_;
            return true;
        }
        keys_.emplace_back();
        h_.end_ = consumed();
        return forward() || stopped();
    }

    template <class Forward>
    bool close(Forward forward) {
        all_open_.pop_back();
        if (skipped_ > 0) {
            --skipped_;
        } else {
            keys_.pop_back();
            h_.end_ = consumed();
            if (!forward()) return stopped();
        }
        ended();
        return true;
    }

    // Syntax faults, worded like the messages users of JSON readers know.
    std::string syntax_words(const std::string& words) const {
        if (root_done_) return "trailing characters";
        if (words.find("unexpected end of input") != std::string::npos) {
            if (all_open_.empty()) return "EOF while parsing a value";
            return all_open_.back() ? "EOF while parsing an object" : "EOF while parsing a list";
        }
        // The reader's explanation, without its own position.
        const std::size_t pos = words.find("syntax error");
        return pos != std::string::npos ? words.substr(pos) : words;
    }

    std::string_view text_;
    const char* const* mark_;
    Handler& h_;
    RepeatedKeys repeated_;
    std::vector<bool> all_open_;               // every open container: object or array
    std::vector<std::set<std::string>> keys_;  // the checked ones: the keys each object has met
    std::size_t skipped_ = 0;                  // open containers inside a skipped value
    bool skip_next_ = false;                   // the handler skips the value after its key
    bool root_done_ = false;
    std::optional<Fault> fault_;
};

std::optional<Fault> read(std::string_view text, Handler& handler, RepeatedKeys repeated) {
    if (text.starts_with(kByteOrderMark))
        return Fault{"expected value", "a byte order mark is not JSON", 1};
    const char* begin = text.data();
    const char* mark = begin;
    Reader reader(text, &mark, handler, repeated);
    const bool ok = Json::sax_parse(CountingIterator(begin, &mark),
                                    CountingIterator(begin + text.size(), &mark), &reader);
    if (auto fault = reader.take_fault()) return fault;
    if (!ok || !reader.complete()) {
        return Fault{"EOF while parsing a value", "EOF while parsing a value", text.size()};
    }
    return std::nullopt;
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
