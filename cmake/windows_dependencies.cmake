# The Windows build's libraries: Win32 itself, what Debian builds for mingw-w64
# (libgcrypt, zlib), and the header-only libraries taken from Debian's own
# packages. Those headers live in /usr/include beside everything else built
# for Linux, so each is exposed through a folder of its own that holds only
# it: nothing built for Linux can be included by mistake.
set(header_only_dir ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_only_dir}/tl)
foreach(entry IN ITEMS nlohmann asio asio.hpp tl/expected.hpp)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${header_only_dir}/${entry} SYMBOLIC)
endforeach()

add_library(voxtari_header_only INTERFACE)
target_include_directories(voxtari_header_only SYSTEM INTERFACE ${header_only_dir})

add_library(tl::expected ALIAS voxtari_header_only)
add_library(nlohmann_json::nlohmann_json ALIAS voxtari_header_only)
set(ASIO_INCLUDE_DIR ${header_only_dir})

# Windows 10 and later: the APIs of the audio session service, WinHTTP and
# SetThreadDescription that the platform code uses.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                        NOMINMAX)

# googletest has no mingw-w64 build in Debian; its sources do, and build here.
if(VOXTARI_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # It names its targets GTest::gtest, GTest::gtest_main and GTest::gmock
  # itself.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
