// Fuzz target over the reading of a call message (the window's bridge and sorvane-headless).
// Properties checked on every input: reading never throws; every JSON object is read, and
// nothing read nests past the reader's bound; a text that nests within the bound is read as the
// JSON reader reads it; one that nests past it is read as the JSON reader reads it less some of
// its members, among them every member that nests past the bound (within "args" member by
// member, their keys noted as left out; elsewhere the whole member of the message); its "id"
// and "cmd" are the ones reported; every refusal is well-formed UTF-8.
#include <algorithm>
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

// Deepest nesting of objects and arrays in a JSON text, counted on its brackets outside
// strings: what the reader meets, also in a member whose text a repeated key replaces later.
std::size_t text_depth(std::string_view text) {
    std::size_t at = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++at);
        } else if ((c == '}' || c == ']') && at > 0) {
            --at;
        }
    }
    return deepest;
}

// Whether `read` is the JSON reader's reading `whole` with members left out, and with at least
// every member that nests past the bound left out: within an object "args" member by member,
// exactly the keys of `deep_args`; elsewhere whole members of the message. (A member whose text
// nests past the bound is left out even when a repeated key inside it replaced that text with a
// shallower value, which `whole` then holds.) A value past the bound is measured, never compared,
// so nothing here recurses deeper than `read`.
bool left_out_past_bound(const json& whole, const json& read,
                         const std::set<std::string>& deep_args) {
    // A member kept is kept as the JSON reader has it, at `level`, within the bound.
    const auto kept = [](const json& r, const json& v, std::size_t level) {
        return level + depth(v) <= sorvane_strict_json::kMaxDepth && r == v;
    };
    for (const auto& [k, v] : read.items()) {
        if (!whole.contains(k)) return false;
    }
    const auto args = whole.find("args");
    const bool args_object = args != whole.end() && args->is_object();
    if (!args_object && !deep_args.empty()) return false;
    for (const auto& [k, v] : whole.items()) {
        const auto r = read.find(k);
        if (k == "args" && args_object) {
            if (r == read.end() || !r->is_object() || r->size() + deep_args.size() != v.size())
                return false;
            for (const auto& [ak, av] : v.items()) {
                const auto ra = r->find(ak);
                if (ra == r->end() ? !deep_args.contains(ak)
                                   : deep_args.contains(ak) || !kept(*ra, av, 2))
                    return false;
            }
        } else if (r != read.end() && !kept(*r, v, 1)) {
            return false;
        }
    }
    return true;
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
        if (text_depth(bytes) <= sorvane_strict_json::kMaxDepth)
            check(m.deep_args.empty() && *m.value == whole);
        check(left_out_past_bound(whole, *m.value, m.deep_args));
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
