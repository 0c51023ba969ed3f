# libsodium and the Brotli decoder for the Windows tree. Debian packages
# neither for mingw-w64, so both are built here, statically, from Debian's
# own source packages, which `scripts/deps.sh --windows` fetches into
# VARK_DEBIAN_SOURCES (at set-up only: nothing is downloaded while building).
# Only their plain C sources are compiled; the SIMD and assembly variants
# stay off, as their configure scripts would leave them for an unknown CPU.

if(DEFINED ENV{VARK_DEBIAN_SOURCES})
  set(_sources_default $ENV{VARK_DEBIAN_SOURCES})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_sources_default $ENV{XDG_CACHE_HOME}/vark-timer/debian-sources)
else()
  set(_sources_default $ENV{HOME}/.cache/vark-timer/debian-sources)
endif()
set(VARK_DEBIAN_SOURCES ${_sources_default} CACHE PATH
  "Unpacked Debian source packages of libsodium and brotli (scripts/deps.sh --windows)")

foreach(_src libsodium brotli)
  if(NOT EXISTS ${VARK_DEBIAN_SOURCES}/${_src}/.vark-for)
    message(FATAL_ERROR "The ${_src} sources are missing from ${VARK_DEBIAN_SOURCES}: "
      "run `bash scripts/deps.sh --windows` first (it fetches Debian's source packages)")
  endif()
  # A new fetch (another version) reconfigures the tree.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VARK_DEBIAN_SOURCES}/${_src}/.vark-for)
endforeach()

# ---- libsodium ----
set(_sodium ${VARK_DEBIAN_SOURCES}/libsodium/src/libsodium)
file(STRINGS ${VARK_DEBIAN_SOURCES}/libsodium/configure.ac _sodium_init REGEX "^AC_INIT\\(")
string(REGEX MATCH "\\[([0-9]+\\.[0-9]+\\.[0-9]+)\\]" _ ${_sodium_init})
set(VERSION ${CMAKE_MATCH_1})
foreach(_part MAJOR MINOR)
  file(STRINGS ${VARK_DEBIAN_SOURCES}/libsodium/configure.ac _line REGEX "^SODIUM_LIBRARY_VERSION_${_part}=")
  string(REGEX REPLACE ".*=" "" SODIUM_LIBRARY_VERSION_${_part} "${_line}")
endforeach()
set(SODIUM_LIBRARY_MINIMAL_DEF "")
# Its public headers beside the generated version.h, which includes them by
# plain name.
set(_sodium_gen ${CMAKE_BINARY_DIR}/third_party/sodium-include)
file(COPY ${_sodium}/include/ DESTINATION ${_sodium_gen} PATTERN "*.in" EXCLUDE)
configure_file(${_sodium}/include/sodium/version.h.in ${_sodium_gen}/sodium/version.h @ONLY)

file(GLOB_RECURSE _sodium_c CONFIGURE_DEPENDS ${_sodium}/*.c)
add_library(vark_sodium STATIC ${_sodium_c})
target_include_directories(vark_sodium SYSTEM PUBLIC ${_sodium_gen} PRIVATE ${_sodium_gen}/sodium)
target_compile_definitions(vark_sodium PUBLIC SODIUM_STATIC=1
  PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1 HAVE_TI_MODE=1)
# Its own sources, its own warnings: not ours to fix.
target_compile_options(vark_sodium PRIVATE -w)
# randombytes reads the system's generator (RtlGenRandom).
target_link_libraries(vark_sodium PUBLIC advapi32)

# ---- Brotli (decoder only; the packer runs on the build host) ----
set(_brotli ${VARK_DEBIAN_SOURCES}/brotli/c)
file(GLOB _brotli_c CONFIGURE_DEPENDS ${_brotli}/common/*.c ${_brotli}/dec/*.c)
add_library(vark_brotlidec STATIC ${_brotli_c})
target_include_directories(vark_brotlidec SYSTEM PUBLIC ${_brotli}/include)
target_compile_options(vark_brotlidec PRIVATE -w)

# ---- the asset packer, built for the build host ----
# It runs at build time, so it is a host program: a project of its own,
# built with the host's compiler and Debian's Brotli encoder and OpenSSL.
include(ExternalProject)
set(VARK_HOST_ASSET_PACK ${CMAKE_BINARY_DIR}/host-tools/asset_pack)
ExternalProject_Add(host_asset_pack
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/asset_pack/host
  BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DVARK_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${VARK_HOST_ASSET_PACK}
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD OFF)

# The tables are packed as in the Linux tree (tools/asset_pack), with the
# host's packer.
include(${CMAKE_CURRENT_LIST_DIR}/pack_assets.cmake)
vark_use_asset_packer(${VARK_HOST_ASSET_PACK} DEPENDS host_asset_pack ${VARK_HOST_ASSET_PACK})
