# The Windows build tree (cross-built with mingw-w64, see
# cmake/mingw-w64-x86_64.cmake): the portable core, the Win32 layer under
# src/platform/windows and their tests, which CTest runs under wine. The
# WebView2 host, the page and the benchmarks are not part of it.
#
#   cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVARK_WERROR=ON
#   cmake --build build/win && ctest --test-dir build/win

option(VARK_WERROR "Treat compiler warnings as errors" OFF)

add_library(vark_warnings INTERFACE)
target_compile_options(vark_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<BOOL:${VARK_WERROR}>:-Werror>)

find_package(Threads REQUIRED)

# nlohmann-json and standalone asio are header-only. Their host headers are
# offered through a directory of their own, never /usr/include as a whole,
# which would put glibc's headers in front of mingw-w64's.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_h nlohmann asio asio.hpp)
  if(NOT EXISTS /usr/include/${_h})
    message(FATAL_ERROR "/usr/include/${_h} is missing (scripts/deps.sh installs it)")
  endif()
  file(CREATE_LINK /usr/include/${_h} ${_host_headers}/${_h} SYMBOLIC)
endforeach()
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${_host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)

include(${CMAKE_CURRENT_LIST_DIR}/windows_third_party.cmake)

file(GLOB VARK_CORE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/vark/*.cpp
  ${PROJECT_SOURCE_DIR}/src/keychain/*.cpp
  ${PROJECT_SOURCE_DIR}/src/lib/*.cpp
  ${PROJECT_SOURCE_DIR}/src/lib/plugins/*.cpp)
set(VARK_APP_CONFIG_JSON ${PROJECT_SOURCE_DIR}/config/app.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VARK_APP_CONFIG_JSON})
file(READ ${VARK_APP_CONFIG_JSON} VARK_APP_CONFIG_TEXT)
configure_file(${PROJECT_SOURCE_DIR}/config/app_config_data.cpp.in
  ${CMAKE_BINARY_DIR}/generated/app_config_data.cpp @ONLY)

add_library(vark_core STATIC ${VARK_CORE_SOURCES} ${CMAKE_BINARY_DIR}/generated/app_config_data.cpp)
target_include_directories(vark_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(vark_core PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED _WIN32_WINNT=0x0A00
  WINVER=0x0A00 UNICODE _UNICODE)
target_link_libraries(vark_core PUBLIC Threads::Threads nlohmann_json::nlohmann_json ws2_32 mswsock
  vark_brotlidec PRIVATE vark_sodium vark_warnings)

add_subdirectory(src/platform/windows)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests/windows)
endif()
