# The shell's portable logic under test, for the Linux and the Windows tree
# alike: the fixture page and icons packed into `shell_core_fixtures`, and
# the core test's sources and settings. Included, so each tree packs with its
# own packer into its own build directory.
set(_shell_core_dir ${CMAKE_CURRENT_LIST_DIR})

set(VARK_SHELL_CORE_TEST_SOURCES tray_test.cpp popover_test.cpp dispatcher_test.cpp config_test.cpp
  assets_test.cpp app_test.cpp bridge_guard_test.cpp)
list(TRANSFORM VARK_SHELL_CORE_TEST_SOURCES PREPEND ${_shell_core_dir}/)

function(vark_add_shell_core_fixtures)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(MAKE_DIRECTORY ${gen})
  file(GLOB_RECURSE page CONFIGURE_DEPENDS ${_shell_core_dir}/fixture_page/*)
  file(GLOB icons CONFIGURE_DEPENDS ${_shell_core_dir}/fixture_icons/*)
  vark_pack_assets(${gen}/fixture_page_assets.cpp fixture_page_assets ${_shell_core_dir}/fixture_page
    HASH_SCRIPTS DEPENDS ${page})
  vark_pack_assets(${gen}/fixture_icon_assets.cpp fixture_icon_assets ${_shell_core_dir}/fixture_icons
    EXTENSIONS .png DEPENDS ${icons})
  vark_pack_assets(${gen}/fixture_empty_assets.cpp fixture_empty_assets ${_shell_core_dir}/no-such-dir)
  add_library(shell_core_fixtures STATIC
    ${gen}/fixture_page_assets.cpp ${gen}/fixture_icon_assets.cpp ${gen}/fixture_empty_assets.cpp)
  target_link_libraries(shell_core_fixtures PUBLIC vark_core)
endfunction()

# Where the core test finds the fixtures' sources and the app's own config.
function(vark_shell_core_test_settings target)
  target_include_directories(${target} PRIVATE ${_shell_core_dir})
  target_compile_definitions(${target} PRIVATE
    VARK_FIXTURE_PAGE_DIR="${_shell_core_dir}/fixture_page"
    VARK_FIXTURE_ICON_DIR="${_shell_core_dir}/fixture_icons"
    VARK_APP_CONFIG_PATH="${PROJECT_SOURCE_DIR}/config/app.json")
endfunction()
