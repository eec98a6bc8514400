// Fuzz target over the reading of a call message (the window's bridge and sorvane-headless).
// Properties checked on every input: reading never throws; every JSON object is read, and one
// within the nesting bound equals the JSON reader's own reading, while one past it is read
// within the bound, each member of "args" either as the JSON reader has it or noted as left out;
// its "id" and "cmd" are the ones reported; every refusal is well-formed UTF-8.
#include <cstdint>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const sorvane_host::Message m = sorvane_host::read_message(bytes);
    const json whole = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    // (nlohmann's own reader lets a byte-order mark through; the strict one does not.)
    const bool object =
        !whole.is_discarded() && whole.is_object() && !bytes.starts_with("\xEF\xBB\xBF");
    const bool within = object && depth(whole) <= sorvane_strict_json::kMaxDepth;

    check(m.value.has_value() == object);
    if (within) check(m.deep_args.empty() && *m.value == whole);
    if (object && !within) {
        check(depth(*m.value) <= sorvane_strict_json::kMaxDepth);
        const auto args = whole.find("args");
        if (args != whole.end() && args->is_object() && m.value->contains("args")) {
            for (const auto& [k, v] : args->items())
                check(m.deep_args.contains(k) || m.value->at("args").at(k) == v);
        }
    }
    if (m.value) {
        check(*m.value == whole);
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
