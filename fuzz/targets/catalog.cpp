// Fuzz target for the catalog reader: any bytes must give a catalog or the fatal message with
// a position, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sorvane_core/catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvane_core::catalog;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto cat = parse(bytes);
    if (cat) {
        for (const Rule& r : cat->rules) {
            if (kind_name(r.kind) == nullptr) std::abort();
        }
        return 0;
    }
    const std::string& e = cat.error();
    if (!e.starts_with(kInvalidPrefix) || e.find(" at line ") == std::string::npos) std::abort();
    return 0;
}
