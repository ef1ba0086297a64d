# The libraries of the Windows build, cross-built into VELMORA_WINDOWS_DEPS by
# tools/windows/build-deps.sh from Debian's source packages. Defines the same targets the Linux
# build takes from the system, so the folders' CMake files serve both.
set(VELMORA_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps/prefix" CACHE PATH
    "Prefix of the cross-built third-party libraries")
set(deps ${VELMORA_WINDOWS_DEPS})
if(NOT EXISTS ${deps}/lib/libcurl.a)
  message(FATAL_ERROR "No cross-built libraries in ${deps}: run tools/windows/build-deps.sh first")
endif()
list(PREPEND CMAKE_FIND_ROOT_PATH ${deps})

find_package(fmt REQUIRED CONFIG)
find_package(CURL REQUIRED CONFIG)
if(NOT TARGET CURL::libcurl)
  message(FATAL_ERROR "the cross-built curl exports no CURL::libcurl")
endif()

# Header-only: Debian's package, linked into the deps prefix.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${deps}/include-json)

add_library(PkgConfig::BROTLI INTERFACE IMPORTED)
target_include_directories(PkgConfig::BROTLI SYSTEM INTERFACE ${deps}/include)
target_link_libraries(PkgConfig::BROTLI INTERFACE ${deps}/lib/libbrotlidec-static.a
                      ${deps}/lib/libbrotlienc-static.a ${deps}/lib/libbrotlicommon-static.a)

add_library(PkgConfig::SODIUM INTERFACE IMPORTED)
target_include_directories(PkgConfig::SODIUM SYSTEM INTERFACE ${deps}/include)
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
target_link_libraries(PkgConfig::SODIUM INTERFACE ${deps}/lib/libsodium.a)

# The decoder alone: the launcher only ever rebuilds executables from packages.
add_library(PkgConfig::ZSTD INTERFACE IMPORTED)
target_include_directories(PkgConfig::ZSTD SYSTEM INTERFACE ${deps}/include)
target_link_libraries(PkgConfig::ZSTD INTERFACE ${deps}/lib/libzstd.a)
