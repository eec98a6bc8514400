// Fuzz target over the reading of a call message (the window's bridge and sorvane-headless).
// Properties checked on every input: reading never throws; a message read whole is an object
// within the nesting bound that equals the JSON reader's own reading, and its "id" and "cmd"
// are the ones reported; a JSON object within the bound is always read whole, one past it
// never is and is reported too deep; every refusal is well-formed UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane_host/message.hpp"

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
    const bool object = !whole.is_discarded() && whole.is_object();
    const bool within = object && depth(whole) <= sorvane_host::kMaxMessageDepth;

    check(m.value.has_value() == within);
    // (Text that is not JSON may still have gone past the bound before its fault.)
    if (object) check(m.too_deep == !within);
    if (m.too_deep) check(!m.value);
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
