# Builds the rule catalog document into sorvane_core. Included by core/CMakeLists.txt; the same
# file runs in script mode (cmake -P) to turn the document into a C++ source file.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: EMBED_IN (the document) -> EMBED_OUT (a .cpp defining its bytes).
  file(READ "${EMBED_IN}" hex HEX)
  file(SIZE "${EMBED_IN}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${EMBED_OUT}.tmp"
    "// Generated from ${EMBED_IN} at build time. Do not edit.\n"
    "#include <cstddef>\n\n"
    "namespace sorvane_core::catalog::detail {\n"
    "extern const unsigned char kEmbeddedCatalog[];\n"
    "extern const std::size_t kEmbeddedCatalogSize;\n"
    "// One extra zero byte so an empty document still makes a valid array.\n"
    "const unsigned char kEmbeddedCatalog[] = {\n    ${bytes}0x00};\n"
    "const std::size_t kEmbeddedCatalogSize = ${size};\n"
    "}  // namespace sorvane_core::catalog::detail\n")
  file(COPY_FILE "${EMBED_OUT}.tmp" "${EMBED_OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${EMBED_OUT}.tmp")
  return()
endif()

set(SORVANE_CATALOG_JSON ${CMAKE_CURRENT_SOURCE_DIR}/catalog/macos.json)
set(SORVANE_CATALOG_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/catalog_embedded.cpp)
add_custom_command(
  OUTPUT ${SORVANE_CATALOG_CPP}
  COMMAND ${CMAKE_COMMAND} -DEMBED_IN=${SORVANE_CATALOG_JSON} -DEMBED_OUT=${SORVANE_CATALOG_CPP}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${SORVANE_CATALOG_JSON} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding catalog/macos.json"
  VERBATIM)
target_sources(sorvane_core PRIVATE ${SORVANE_CATALOG_CPP})
