# Windows (mingw-w64 cross build): what cmake/os-linux.cmake answers for
# Linux. Interfaces without a Windows implementation yet take the stubs in
# platform/unimplemented/ and shell/unimplemented/, which answer "not
# available on this system", so that every program links.

include(${CMAKE_CURRENT_LIST_DIR}/windows_dependencies.cmake)
# The program files' icon, version information and manifest.
include(${CMAKE_CURRENT_LIST_DIR}/windows_resources.cmake)

# The engine runs here too, on OpenBLAS and FFTW cross-built by scripts/setup-windows
# (cmake/windows_dependencies.cmake), zlib from Debian's mingw-w64 build and
# the compiler's own OpenMP. oneDNN's source is not to be had from Debian's
# archive here, so the products take the other library of speech/matmul.h.
set(VOXTARI_LOCAL_ENGINE ON)
set(VOXTARI_SPEECH_MATMUL openblas)
# Asio's Windows backend runs on Winsock, which it starts up even for a
# program that only posts work to its loop.
set(VOXTARI_ASIO_SYSTEM_LIBRARIES ws2_32 mswsock)

function(voxtari_os_core)
  target_sources(voxtari_core PRIVATE thread_name_windows.cpp)
endfunction()

function(voxtari_os_platform)
  target_sources(voxtari_platform PRIVATE
    windows/wide_text.cpp
    windows/windows_error.cpp)
  # Read-only file mappings (model weights); they need the two helpers above,
  # so here the name stands for the whole library.
  target_sources(voxtari_platform PRIVATE windows/mapped_file_windows.cpp
    windows/processor_cores_windows.cpp)
  add_library(voxtari_mapped_file INTERFACE)
  target_link_libraries(voxtari_mapped_file INTERFACE voxtari_platform)
  # The microphone over WASAPI (shared mode, event-driven capture thread).
  target_sources(voxtari_platform PRIVATE
    windows/capture_format.cpp
    windows/wasapi_audio_input.cpp)
  target_link_libraries(voxtari_platform PRIVATE ole32 uuid ksuser)

  # The clipboard paster: the clipboard's formats (enhanced metafiles
  # through gdi32), its owner window and SendInput.
  target_sources(voxtari_platform PRIVATE
    windows/win32_clipboard.cpp
    windows/clipboard_owner.cpp
    windows/paste_keystrokes.cpp
    windows/clipboard_paster_windows.cpp)
  target_link_libraries(voxtari_platform PRIVATE user32 advapi32 gdi32)
  # The single-instance mutex, the installer start and the per-user data
  # folder.
  target_sources(voxtari_platform PRIVATE
    windows/instance_guard_mutex.cpp
    windows/argument_quoting.cpp
    windows/update_installer_windows.cpp
    windows/user_data_dir_windows.cpp)
  target_link_libraries(voxtari_platform PRIVATE shell32 ole32 uuid)

  # The command-line program's services: HTTP over WinHTTP, the per-user
  # temporary folder, output files, UTF-8 arguments and console, the
  # resampler (Media Foundation) and the code pages for reply bodies.
  target_sources(voxtari_platform PRIVATE
    windows/http_client_winhttp.cpp
    windows/user_temp_dir_windows.cpp
    windows/output_file_windows.cpp
    windows/program_arguments_windows.cpp
    windows/audio_resampler_media_foundation.cpp
    windows/charset_decoder_windows.cpp)
  target_link_libraries(voxtari_platform PRIVATE
    winhttp shell32 ole32 mfplat mfuuid wmcodecdspuuid)

  # The toggle command's named pipe (its client; the program's end is in
  # shell/windows), the login start under the user's Run key, and the API
  # keys in the Credential Manager.
  target_sources(voxtari_platform PRIVATE
    windows/user_pipe.cpp
    windows/instance_socket_windows.cpp
    windows/login_start_windows.cpp
    windows/secret_store_credential_manager.cpp)
  target_link_libraries(voxtari_platform PRIVATE advapi32)

  # Files for this user alone (the settings file). Not here yet: child
  # processes.
  target_sources(voxtari_platform PRIVATE windows/private_file_windows.cpp)
  add_library(voxtari_child_process STATIC unimplemented/child_process_unimplemented.cpp)
  target_include_directories(voxtari_child_process PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(voxtari_child_process PUBLIC voxtari_core)
  target_link_libraries(voxtari_platform PUBLIC voxtari_child_process)
endfunction()

function(voxtari_os_hub)
  # SHA-256 from Debian's mingw-w64 libgcrypt, linked statically.
  find_library(GCRYPT_STATIC libgcrypt.a REQUIRED)
  find_library(GPG_ERROR_STATIC libgpg-error.a REQUIRED)
  target_sources(voxtari_hub PRIVATE sha256_gcrypt.cpp)
  target_link_libraries(voxtari_hub PRIVATE ${GCRYPT_STATIC} ${GPG_ERROR_STATIC} ws2_32 advapi32)
endfunction()

function(voxtari_os_updater)
  # Debian's mingw-w64 builds of libgcrypt and zlib, linked statically (the
  # Linux-only root helper has no counterpart: the installer elevates
  # itself).
  find_library(GCRYPT_STATIC libgcrypt.a REQUIRED)
  find_library(GPG_ERROR_STATIC libgpg-error.a REQUIRED)
  find_library(ZLIB_STATIC libz.a REQUIRED)
  target_sources(voxtari_minisign PRIVATE minisign_crypto_gcrypt.cpp)
  # libgpg-error's Windows build has socket helpers (Winsock); libgcrypt's
  # Windows entropy gatherer reads the registry (advapi32).
  target_link_libraries(voxtari_minisign PRIVATE ${GCRYPT_STATIC} ${GPG_ERROR_STATIC} ws2_32 advapi32)
  target_sources(voxtari_updater PRIVATE zip_reader_zlib.cpp)
  target_link_libraries(voxtari_updater PRIVATE ${ZLIB_STATIC})
endfunction()

# The global-shortcut service over RegisterHotKey.
function(voxtari_os_shortcuts)
  add_library(voxtari_hotkey_shortcuts STATIC windows/hotkey_shortcut_service.cpp)
  target_link_libraries(voxtari_hotkey_shortcuts
    PUBLIC voxtari_accelerator voxtari_core
    PRIVATE voxtari_platform user32 wtsapi32)
endfunction()

# The desktop without pages (no web view here): the notification icon, the
# hot keys and the toggle command's pipe on the program's message loop.
function(voxtari_os_shell)
  add_library(voxtari_desktop_shell STATIC
    windows/windows_desktop.cpp
    windows/program_window.cpp
    windows/notification_icon.cpp
    windows/toggle_pipe_listener.cpp)
  target_link_libraries(voxtari_desktop_shell
    PUBLIC voxtari_shell_core voxtari_desktop_wiring
    PRIVATE voxtari_hotkey_shortcuts voxtari_native_pill voxtari_platform user32 shell32 gdi32
            advapi32)
endfunction()
