// Fuzz target over the argument readers, the settings argument reader and the value texts
// they use. Properties checked on every input: readers never throw, every refusal is framed
// as the bridge frames it and is well-formed UTF-8, quoted text has no raw control characters,
// and the shortest float form reads back as the same number.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "sorvane_host/args.hpp"
#include "sorvane_value_text/value_text.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool valid_utf8(std::string_view s) {
    try {
        (void)nlohmann::json(std::string(s)).dump();  // strict: throws on ill-formed UTF-8
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

template <class T>
void check_refusal(const std::expected<T, std::string>& r) {
    if (r) return;
    check(r.error().starts_with("invalid args `k` for command `fuzz`: "));
    check(valid_utf8(r.error()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string quoted = sorvane_value_text::quote(bytes);
    check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    check(valid_utf8(quoted));
    for (unsigned char c : quoted) check(c >= 0x20 && c != 0x7F);

    if (size >= sizeof(double)) {
        double v = 0;
        std::memcpy(&v, data, sizeof v);
        if (std::isfinite(v)) {
            const std::string text = sorvane_value_text::shortest(v);
            const double back = std::strtod(text.c_str(), nullptr);
            check(back == v && std::signbit(back) == std::signbit(v));
        }
    }

    auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
    sorvane_host::Call call;
    call.command = "fuzz";
    call.args = nlohmann::json{{"k", value}};
    check_refusal(sorvane_host::args::boolean(call, "k"));
    check_refusal(sorvane_host::args::string(call, "k"));
    check_refusal(sorvane_host::args::optional_string(call, "k"));
    check_refusal(sorvane_host::args::string_list(call, "k"));
    check_refusal(sorvane_host::args::unsigned_size(call, "k"));
    check(valid_utf8(sorvane_value_text::unexpected(value)));
    auto settings = sorvane_app::settings_from_arg(value);
    if (!settings) check(valid_utf8(settings.error()));
    // The whole argument object may itself be anything.
    call.args = value;
    check_refusal(sorvane_host::args::unsigned_size(call, "k"));
    return 0;
}
