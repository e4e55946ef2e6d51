# Global shortcuts: the portable accelerator parser and trigger form, the X11
# service and the desktop portal's, or the hot-key service on Windows.
# Included from shell/CMakeLists.txt, and on Windows from the top level, which
# builds nothing else of the shell there.

add_library(voxtari_accelerator STATIC
  ${CMAKE_CURRENT_LIST_DIR}/accelerator.cpp ${CMAKE_CURRENT_LIST_DIR}/portal_trigger.cpp)
target_include_directories(voxtari_accelerator PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(voxtari_accelerator PUBLIC voxtari_core)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  pkg_check_modules(SHORTCUTS_X11 REQUIRED IMPORTED_TARGET x11 glib-2.0)
  add_library(voxtari_x11_shortcuts STATIC
    ${CMAKE_CURRENT_LIST_DIR}/linux/x11_global_shortcuts.cpp)
  target_link_libraries(voxtari_x11_shortcuts
    PUBLIC voxtari_accelerator voxtari_core
    PRIVATE PkgConfig::SHORTCUTS_X11)

  pkg_check_modules(SHORTCUTS_PORTAL REQUIRED IMPORTED_TARGET gio-2.0)
  add_library(voxtari_portal_shortcuts STATIC
    ${CMAKE_CURRENT_LIST_DIR}/linux/portal_global_shortcuts.cpp)
  target_link_libraries(voxtari_portal_shortcuts
    PUBLIC voxtari_accelerator voxtari_core
    PRIVATE PkgConfig::SHORTCUTS_PORTAL)
elseif(WIN32)
  add_library(voxtari_hotkey_shortcuts STATIC
    ${CMAKE_CURRENT_LIST_DIR}/windows/hotkey_shortcut_service.cpp)
  target_link_libraries(voxtari_hotkey_shortcuts
    PUBLIC voxtari_accelerator voxtari_core
    PRIVATE voxtari_platform user32)
endif()
