# Window half of the host: GTK 3 window, WebKitGTK view, custom scheme serving the embedded
# asset table, the page bridge and the permission authority.

pkg_check_modules(HOST_WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(HOST_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(HOST_BROTLI_EXECUTABLE brotli REQUIRED)

# Asset lookup and decompression: no toolkit, so it is unit-tested without a display.
file(GLOB SORVANE_HOST_ASSETS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/assets/*.cpp)
add_library(sorvane_host_assets STATIC ${SORVANE_HOST_ASSETS_SOURCES})
target_include_directories(sorvane_host_assets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(sorvane_host_assets PRIVATE PkgConfig::HOST_BROTLI)

file(GLOB SORVANE_HOST_WINDOW_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/src/window/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/gtk/*.cpp)
add_library(sorvane_host STATIC ${SORVANE_HOST_WINDOW_SOURCES})
target_include_directories(sorvane_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(sorvane_host PUBLIC sorvane_host_core sorvane_host_assets
                      PRIVATE PkgConfig::HOST_WEBVIEW)

set(HOST_GEN_ASSETS ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_assets.py)

# host_add_asset_table(<target> <folder> <qualified function name>)
# A static library holding every file under <folder> Brotli-compressed, reached through
# `const sorvane_host::AssetTable& <function>()`. Regenerated when the folder's files change;
# fails the build with a clear message when <folder>/index.html does not exist.
function(host_add_asset_table target dir function)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
  if(EXISTS ${dir}/index.html)
    add_custom_command(
      OUTPUT ${out}
      COMMAND Python3::Interpreter ${HOST_GEN_ASSETS} --dir ${dir} --out ${out}
              --function ${function} --brotli ${HOST_BROTLI_EXECUTABLE}
      DEPENDS ${files} ${HOST_GEN_ASSETS}
      COMMENT "Generating asset table ${target} from ${dir}"
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E echo
              "error: ${dir}/index.html is missing: build the front-end first (cd app && npm run build)"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  endif()
  add_library(${target} STATIC ${out})
  target_link_libraries(${target} PUBLIC sorvane_host_assets)
endfunction()

# The page: the front-end's build output.
host_add_asset_table(sorvane_assets ${PROJECT_SOURCE_DIR}/app/dist sorvane_host::embedded_assets)

# Tests. The asset tests need no display; the window test runs under Xvfb and is left out of the
# sanitizer build (GTK and WebKit are not built for it).
host_add_asset_table(host_test_assets ${CMAKE_CURRENT_SOURCE_DIR}/tests/pages host_test::test_assets)

add_executable(host_assets_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/assets_test.cpp)
target_link_libraries(host_assets_test PRIVATE host_test_assets GTest::gtest_main GTest::gmock)
target_compile_definitions(host_assets_test PRIVATE
                           HOST_TEST_PAGES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/pages")
gtest_discover_tests(host_assets_test DISCOVERY_TIMEOUT 60)

if(NOT SORVANE_SANITIZE)
  add_executable(host_window_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_test.cpp)
  target_link_libraries(host_window_test PRIVATE sorvane_host host_test_assets PkgConfig::HOST_WEBVIEW
                        GTest::gtest)
  # The test starts its own Xvfb; it exits 77 (skipped) when there is neither Xvfb nor a display.
  add_test(NAME host_window_test COMMAND host_window_test)
  set_tests_properties(host_window_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)

  # Start-up time and memory of a window showing the embedded page (not a test).
  add_executable(host_window_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_probe.cpp)
  target_link_libraries(host_window_probe PRIVATE sorvane_host sorvane_assets host_test_assets
                        PkgConfig::HOST_WEBVIEW)
endif()
