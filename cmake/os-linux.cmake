# Linux: the third-party libraries from Debian's packages, and for every
# library with parts that differ by system the files and system libraries it
# takes here. cmake/os-windows.cmake answers the same questions for Windows;
# each library's CMakeLists.txt calls its voxtari_os_<library>() once its
# target exists, so relative paths are that library's folder's own.

find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(tl-expected REQUIRED)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
# Standalone Asio is header-only and ships no CMake package.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)

# The C libraries every system gets under the same names.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
add_library(voxtari_sqlite3 INTERFACE)
target_link_libraries(voxtari_sqlite3 INTERFACE PkgConfig::SQLITE3)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec libbrotlienc)
add_library(voxtari_brotli INTERFACE)
target_link_libraries(voxtari_brotli INTERFACE PkgConfig::BROTLI)

# The engine's compute (matrix products, FFT, OpenMP) builds here.
set(VOXTARI_LOCAL_ENGINE ON)

function(voxtari_os_core)
  target_sources(voxtari_core PRIVATE thread_name_posix.cpp)
endfunction()

function(voxtari_os_platform)
  # Read-only file mappings (model weights), apart from the rest so that the
  # engine and its fuzz targets link nothing of the desktop.
  add_library(voxtari_mapped_file STATIC posix/mapped_file_posix.cpp)
  target_include_directories(voxtari_mapped_file PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(voxtari_mapped_file PUBLIC voxtari_core)
  target_link_libraries(voxtari_platform PUBLIC voxtari_mapped_file)

  # Running a program to its end, apart from the rest so that the root update
  # helper links nothing of the desktop.
  add_library(voxtari_child_process STATIC linux/child_process_linux.cpp)
  target_include_directories(voxtari_child_process PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(voxtari_child_process PUBLIC voxtari_core)

  pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
  # The clipboard runs on XCB (errors as values, no process-wide handlers);
  # XTest key presses go through Xlib.
  pkg_check_modules(X11_CLIENT REQUIRED IMPORTED_TARGET xcb x11 xtst)
  # Wayland: the compositor's globals; the clipboard of our own window and
  # the desktop portal through GTK and GIO.
  pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client gtk+-3.0)
  find_package(CURL REQUIRED)
  # API keys in the desktop's keyring (the Secret Service).
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  target_sources(voxtari_platform PRIVATE
    # Any POSIX system.
    posix/charset_decoder_iconv.cpp
    posix/program_arguments_posix.cpp
    posix/output_file_posix.cpp
    posix/private_file_posix.cpp
    posix/instance_guard_flock.cpp
    # Linux and the freedesktop.org desktops.
    linux/processor_cores_linux.cpp
    linux/audio_resampler_soxr.cpp
    linux/login_start_xdg.cpp
    linux/secret_store_libsecret.cpp
    linux/user_temp_dir_xdg.cpp
    linux/user_data_dir_xdg.cpp
    linux/pulse_audio_input.cpp
    linux/instance_socket_linux.cpp
    linux/update_installer_linux.cpp
    linux/http_client_curl.cpp
    # X11.
    linux/x11_clipboard.cpp
    linux/x11_clipboard_read.cpp
    linux/x11_keystrokes.cpp
    linux/x11_focused_window.cpp
    linux/clipboard_paster_x11.cpp
    # Wayland and the desktop portal.
    linux/wayland_tool.cpp
    linux/wayland_probe.cpp
    linux/wayland_clipboard.cpp
    linux/portal_keyboard.cpp
    linux/wayland_paster_wlroots.cpp
    linux/wayland_virtual_keyboard.cpp
    linux/wayland_paster_portal.cpp)
  target_link_libraries(voxtari_platform
    PUBLIC voxtari_child_process
    PRIVATE PkgConfig::LIBPULSE PkgConfig::X11_CLIENT PkgConfig::WAYLAND_CLIENT CURL::libcurl
            PkgConfig::LIBSECRET PkgConfig::SOXR)
  set_source_files_properties(linux/update_installer_linux.cpp PROPERTIES COMPILE_DEFINITIONS
    "VOXTARI_UPDATE_HELPER=\"${VOXTARI_UPDATE_HELPER}\";VOXTARI_INSTALLED_PROGRAM=\"${VOXTARI_INSTALLED_PROGRAM}\"")
endfunction()

function(voxtari_os_hub)
  # SHA-256 from the cryptography library the build already links.
  pkg_check_modules(SODIUM_FOR_HUB REQUIRED IMPORTED_TARGET libsodium)
  target_sources(voxtari_hub PRIVATE sha256_sodium.cpp)
  target_link_libraries(voxtari_hub PRIVATE PkgConfig::SODIUM_FOR_HUB)
endfunction()

function(voxtari_os_updater)
  # The cryptography and the ZIP reading: libsodium and libzip.
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  target_sources(voxtari_minisign PRIVATE minisign_crypto_sodium.cpp)
  target_link_libraries(voxtari_minisign PRIVATE PkgConfig::SODIUM)
  target_sources(voxtari_updater PRIVATE zip_reader_libzip.cpp)
  target_link_libraries(voxtari_updater PRIVATE PkgConfig::LIBZIP)

  # The root helper that installs a release through pkexec, and its logic
  # apart, so that tests can run it with a key and a package manager of
  # their own.
  add_library(voxtari_update_helper_core STATIC linux/update_helper.cpp)
  target_include_directories(voxtari_update_helper_core PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(voxtari_update_helper_core
    PUBLIC voxtari_core PRIVATE voxtari_minisign voxtari_child_process PkgConfig::SODIUM)

  add_executable(voxtari-update-helper linux/update_helper_main.cpp)
  target_link_libraries(voxtari-update-helper PRIVATE voxtari_update_helper_core)
  target_compile_definitions(voxtari-update-helper PRIVATE
    "VOXTARI_UPDATE_PUBKEY=\"${VOXTARI_UPDATE_PUBKEY}\"")
  # It runs as root: a stack protector and read-only relocations bound now.
  foreach(target IN ITEMS voxtari_update_helper_core voxtari-update-helper)
    target_compile_options(${target} PRIVATE -fstack-protector-strong)
  endforeach()
  target_link_options(voxtari-update-helper PRIVATE -Wl,-z,relro,-z,now)
endfunction()

# The global-shortcut services: key grabs on the X server and the desktop
# portal's GlobalShortcuts (shell/shortcuts.cmake).
function(voxtari_os_shortcuts)
  # The trigger form the portal takes a preferred shortcut in; beside the
  # parser, where the tests and the fuzz target find it.
  target_sources(voxtari_accelerator PRIVATE linux/portal_trigger.cpp)
  pkg_check_modules(SHORTCUTS_X11 REQUIRED IMPORTED_TARGET x11 glib-2.0)
  add_library(voxtari_x11_shortcuts STATIC linux/x11_global_shortcuts.cpp)
  target_link_libraries(voxtari_x11_shortcuts
    PUBLIC voxtari_accelerator voxtari_core
    PRIVATE PkgConfig::SHORTCUTS_X11)

  pkg_check_modules(SHORTCUTS_PORTAL REQUIRED IMPORTED_TARGET gio-2.0)
  add_library(voxtari_portal_shortcuts STATIC linux/portal_global_shortcuts.cpp)
  target_link_libraries(voxtari_portal_shortcuts
    PUBLIC voxtari_accelerator voxtari_core
    PRIVATE PkgConfig::SHORTCUTS_PORTAL)
endfunction()

# The desktop shell (voxtari_desktop_shell, the program's name for it): GTK
# windows with WebKitGTK pages, the tray, the overlay's corner and the running
# program's end of `voxtari --toggle`.
function(voxtari_os_shell)
  # The running program's end of `voxtari --toggle`, on the GLib main loop.
  pkg_check_modules(SHELL_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_library(voxtari_toggle_listener STATIC linux/toggle_listener.cpp)
  target_link_libraries(voxtari_toggle_listener
    PUBLIC voxtari_core PkgConfig::SHELL_GIO
    PRIVATE voxtari_platform)

  # Which services a session gets, apart so that its table test needs no
  # display.
  add_library(voxtari_linux_session STATIC linux/desktop_session.cpp)
  target_include_directories(voxtari_linux_session PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(voxtari_linux_session PUBLIC voxtari_platform)

  pkg_check_modules(SHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
  # The overlay's corner on Wayland compositors that speak the layer shell.
  pkg_check_modules(SHELL_LAYER REQUIRED IMPORTED_TARGET gtk-layer-shell-0>=0.6)
  add_library(voxtari_shell_gtk STATIC
    linux/gtk_shell.cpp linux/corner_layer.cpp linux/linux_desktop.cpp
    linux/update_dialog_gtk.cpp linux/tray_icon.cpp)
  # The tray icon, through the StatusNotifierItem protocol.
  pkg_check_modules(SHELL_TRAY REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  target_link_libraries(voxtari_shell_gtk
    PUBLIC voxtari_shell_core voxtari_desktop_wiring PkgConfig::SHELL_GTK
    PRIVATE voxtari_linux_session voxtari_x11_shortcuts voxtari_portal_shortcuts voxtari_toggle_listener
            voxtari_shell_assets PkgConfig::SHELL_LAYER PkgConfig::SHELL_TRAY)
  add_library(voxtari_desktop_shell ALIAS voxtari_shell_gtk)
endfunction()
