#include "sorvane_host/message.hpp"

#include <cstdint>
#include <string>

namespace sorvane_host {

namespace {

using json = nlohmann::json;

// One pass over the text: nesting depth, the message's own "id" and "cmd", the member of
// "args" that goes too deep, and the first syntax error. Builds nothing.
class Scan final : public nlohmann::json_sax<json> {
  public:
    explicit Scan(Message& m) : m_(m) {}

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t n) override {
        value();
        if (at_member("id")) m_.id = n;
        return true;
    }
    bool number_unsigned(number_unsigned_t n) override {
        value();
        if (at_member("id") && n <= static_cast<number_unsigned_t>(INT64_MAX))
            m_.id = static_cast<std::int64_t>(n);
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& s) override {
        value();
        if (at_member("cmd")) m_.cmd = s;
        return true;
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) top_key_ = k;
        if (depth_ == 2 && top_key_ == "args" && args_object_) args_key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        std::string words = e.what();
        // The reader's own words, without its "[json.exception.parse_error.101] " tag. They
        // quote what was last read, which may be ill-formed UTF-8: such bytes become U+FFFD.
        if (const auto tag = words.find("] ");
            words.starts_with("[json.") && tag != std::string::npos)
            words.erase(0, tag + 2);
        m_.error = json::parse(json(words).dump(-1, ' ', false, json::error_handler_t::replace))
                       .get<std::string>();
        return false;
    }

    bool object_at_top() const { return top_is_object_; }

  private:
    bool at_member(std::string_view name) const { return depth_ == 1 && top_key_ == name; }
    // A value begins. A member of the message given twice counts as the JSON reader counts it:
    // the last one holds, so an earlier "id" or "cmd" is forgotten here.
    bool value() {
        if (depth_ == 0) top_is_object_ = false;
        if (depth_ == 1 && top_key_ == "id") m_.id.reset();
        if (depth_ == 1 && top_key_ == "cmd") m_.cmd.reset();
        return true;
    }
    bool open(bool is_object) {
        value();
        if (depth_ == 0) top_is_object_ = is_object;
        if (depth_ == 1 && top_key_ == "args") {
            args_object_ = is_object;
            args_key_.clear();
        }
        ++depth_;
        if (depth_ > kMaxMessageDepth && !m_.too_deep) {
            m_.too_deep = true;
            m_.deep_key =
                top_key_ == "args" && args_object_ && !args_key_.empty() ? args_key_ : "args";
        }
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    Message& m_;
    std::size_t depth_ = 0;
    bool top_is_object_ = false;
    bool args_object_ = false;
    std::string top_key_;
    std::string args_key_;
};

}  // namespace

Message read_message(std::string_view text) {
    Message m;
    Scan scan(m);
    const bool well_formed = json::sax_parse(text, &scan);
    if (!well_formed || m.too_deep) return m;
    if (!scan.object_at_top()) {
        m.error = "not a JSON object";
        return m;
    }
    // Within the bound: building and every later walk of the value recurse at most that deep.
    m.value = json::parse(text, nullptr, false);
    if (m.value->is_discarded()) m.value.reset();
    return m;
}

std::optional<std::string> message_refusal(const Message& m) {
    if (m.value) return std::nullopt;
    if (m.too_deep) {
        return "invalid args `" + m.deep_key + "` for command `" + m.cmd.value_or("") +
               "`: " + std::string(kRecursionLimit);
    }
    if (m.cmd) return "invalid message for command `" + *m.cmd + "`: " + m.error;
    return "invalid message: " + m.error;
}

}  // namespace sorvane_host
