#include "sorvane_host/message.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "sorvane_strict_json/strict_json.hpp"

namespace sorvane_host {

namespace {

using json = nlohmann::json;

// Builds the message, leaving out every value that opens past the reader's bound: within
// "args" the whole member that holds it (its key is noted, to be refused when read), else the
// whole member of the message (which nothing reads).
class MessageTree final : public sorvane_strict_json::Tree {
  public:
    bool key(string_t& k) override {
        // A later member of the same name replaces the one left out.
        if (depth() == 1) {
            top_key_ = k;
            dropped_.erase(k);
            if (k == "args") deep_args_.clear();
        } else if (depth() == 2 && in_args_object()) {
            args_key_ = k;
            deep_args_.erase(k);
        }
        return Tree::key(k);
    }

    // Applies what was left out and gives the members of "args" that were.
    std::set<std::string> finish() {
        json& root = value();
        if (!root.is_object()) return {};
        for (const std::string& k : dropped_) root.erase(k);
        if (auto args = root.find("args"); args != root.end() && args->is_object())
            for (const std::string& k : deep_args_) args->erase(k);
        return std::move(deep_args_);
    }

  private:
    bool in_args_object() const {
        if (top_key_ != "args") return false;
        const json& root = value();
        auto args = root.find("args");
        return args != root.end() && args->is_object();
    }

    bool leave_out_too_deep() override {
        if (depth() >= 2 && in_args_object())
            deep_args_.insert(args_key_);
        else if (depth() >= 1)
            dropped_.insert(top_key_);
        return true;
    }

    std::string top_key_;
    std::string args_key_;
    std::set<std::string> dropped_;
    std::set<std::string> deep_args_;
};

// The reader's words as a JSON text can carry them: they quote what was last read, which may
// be ill-formed UTF-8; such bytes become U+FFFD.
std::string as_utf8(const std::string& words) {
    return json::parse(json(words).dump(-1, ' ', false, json::error_handler_t::replace))
        .get<std::string>();
}

}  // namespace

Message read_message(std::string_view text) {
    Message m;
    MessageTree tree;
    const auto fault =
        sorvane_strict_json::read(text, tree, sorvane_strict_json::RepeatedKeys::last_holds);
    const std::set<std::string> deep = tree.finish();
    // "id" and "cmd" as far as the message could be read, so that the refusal can name them.
    const json& root = tree.value();
    if (root.is_object()) {
        if (auto id = root.find("id"); id != root.end()) {
            if (id->is_number_integer() && !id->is_number_unsigned())
                m.id = id->get<std::int64_t>();
            else if (id->is_number_unsigned() && id->get<std::uint64_t>() <= INT64_MAX)
                m.id = static_cast<std::int64_t>(id->get<std::uint64_t>());
        }
        if (auto cmd = root.find("cmd"); cmd != root.end() && cmd->is_string())
            m.cmd = cmd->get<std::string>();
    }
    if (fault) {
        m.error = as_utf8(fault->reader_words);
        return m;
    }
    if (!root.is_object()) {
        m.error = "not a JSON object";
        return m;
    }
    m.deep_args = deep;
    m.value = std::move(tree.value());
    return m;
}

std::optional<std::string> message_refusal(const Message& m) {
    if (m.value) return std::nullopt;
    if (m.cmd) return "invalid message for command `" + *m.cmd + "`: " + m.error;
    return "invalid message: " + m.error;
}

void take_call(Message& m, Call& call) {
    call.command = m.cmd.value_or("");
    call.args = json::object();
    if (m.value) {
        if (auto a = m.value->find("args"); a != m.value->end()) call.args = std::move(*a);
    }
    call.deep_args = std::move(m.deep_args);
}

}  // namespace sorvane_host
