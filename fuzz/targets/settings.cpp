// Fuzz target for the settings file reader: any bytes must read without a crash, and whatever
// reads must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sorvane_core/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvane_core::settings;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto s = parse(bytes);
    if (!s) return 0;
    auto text = file_text(*s);
    if (!text) std::abort();  // a value that was read is always writable
    auto again = parse(*text);
    if (!again || *again != *s) std::abort();
    auto compact = to_json(*s);
    if (!compact) std::abort();
    auto from_compact = parse(compact->dump());
    if (!from_compact || *from_compact != *s) std::abort();
    return 0;
}
