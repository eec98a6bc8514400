// Fuzz target over the reading of a call message (the window's bridge and sorvane-headless).
// Properties checked on every input: reading never throws; every JSON object is read, nothing
// of it nesting past the reader's bound, and equals the JSON reader's own reading with what
// lies past the bound left out: within "args" the whole member that reaches past it (its key
// noted as left out), elsewhere the whole member of the message; its "id" and "cmd" are the
// ones reported; every refusal is well-formed UTF-8.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane_host/message.hpp"
#include "sorvane_strict_json/strict_json.hpp"

namespace {

using json = nlohmann::json;

void check(bool ok) {
    if (!ok) std::abort();
}

bool valid_utf8(std::string_view s) {
    try {
        (void)json(std::string(s)).dump();  // strict: throws on ill-formed UTF-8
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// Deepest nesting of objects and arrays, the value itself counting as one; without recursion.
std::size_t depth(const json& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> todo{{&root, 1}};
    while (!todo.empty()) {
        auto [v, d] = todo.back();
        todo.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, d);
        for (const auto& child : *v) todo.emplace_back(&child, d + 1);
    }
    return deepest;
}

// The JSON reader's reading of a message object as the message reader must give it: every
// member that nests past the bound left out, within "args" member by member (their keys into
// `deep_args`). Only values within the bound are copied, so no copy recurses deeper.
json within_bound(const json& whole, std::set<std::string>& deep_args) {
    constexpr std::size_t kMax = sorvane_strict_json::kMaxDepth;
    json out = json::object();
    for (const auto& [k, v] : whole.items()) {
        if (k == "args" && v.is_object()) {
            json args = json::object();
            for (const auto& [ak, av] : v.items()) {
                if (2 + depth(av) <= kMax)
                    args[ak] = av;
                else
                    deep_args.insert(ak);
            }
            out[k] = std::move(args);
        } else if (1 + depth(v) <= kMax) {
            out[k] = v;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const sorvane_host::Message m = sorvane_host::read_message(bytes);
    const json whole = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    // (nlohmann's own reader lets a byte-order mark through; the strict one does not.)
    const bool object =
        !whole.is_discarded() && whole.is_object() && !bytes.starts_with("\xEF\xBB\xBF");

    check(m.value.has_value() == object);
    if (m.value) {
        check(depth(*m.value) <= sorvane_strict_json::kMaxDepth);
        std::set<std::string> deep_args;
        check(*m.value == within_bound(whole, deep_args));
        check(m.deep_args == deep_args);
        const auto id = whole.find("id");
        check(m.id.has_value() ==
              (id != whole.end() && id->is_number_integer() &&
               (id->is_number_unsigned() ? id->get<std::uint64_t>() <= INT64_MAX : true)));
        if (m.id) check(*m.id == id->get<std::int64_t>());
        const auto cmd = whole.find("cmd");
        check(m.cmd.has_value() == (cmd != whole.end() && cmd->is_string()));
        if (m.cmd) check(*m.cmd == cmd->get<std::string>());
        check(!sorvane_host::message_refusal(m));
    } else {
        const auto refusal = sorvane_host::message_refusal(m);
        check(refusal.has_value() && valid_utf8(*refusal));
    }
    return 0;
}
