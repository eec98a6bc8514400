// Fuzz target of the quarantine index's reader: a text read in pieces by the processors
// together (pieces of a few dozen bytes here, so that every text is split wherever it can be)
// gives the same verdict and the same entries as the text read in one go.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarantine/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace records = sorvane_core::quarantine::records;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto in_one_go = records::parse_index(bytes, SIZE_MAX);
    for (const std::size_t piece_bytes : {16, 150}) {
        if (records::parse_index(bytes, piece_bytes) != in_one_go) std::abort();
    }
    return 0;
}
