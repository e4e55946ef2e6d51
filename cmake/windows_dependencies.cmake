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

# SQLite (the history) and Brotli (the embedded pages) from Debian's source
# tarballs, which scripts/setup fetches: C libraries that Debian builds for
# Linux only. They are third-party code, compiled without our warnings.
enable_language(C)
set(VOXTARI_WINDOWS_SOURCES /usr/local/src/voxtari-windows CACHE PATH
  "Where scripts/setup keeps the source tarballs of the Windows build's C libraries")
set(third_party_dir ${CMAKE_BINARY_DIR}/third-party)
function(voxtari_unpack_debian_source tarball folder)
  if(EXISTS ${third_party_dir}/${folder})
    return()
  endif()
  if(NOT EXISTS ${VOXTARI_WINDOWS_SOURCES}/${tarball})
    message(FATAL_ERROR "${VOXTARI_WINDOWS_SOURCES}/${tarball} is missing: run scripts/setup")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${VOXTARI_WINDOWS_SOURCES}/${tarball} DESTINATION ${third_party_dir})
endfunction()

# SQLite's source tree makes its one-file form (the amalgamation) with the
# build machine's own compiler and tclsh.
voxtari_unpack_debian_source(sqlite3_3.40.1.orig.tar.xz sqlite3-3.40.1)
set(sqlite_amalgamation ${third_party_dir}/sqlite3-amalgamation)
if(NOT EXISTS ${sqlite_amalgamation}/sqlite3.c)
  file(MAKE_DIRECTORY ${sqlite_amalgamation})
  message(STATUS "Making SQLite's amalgamation")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=CC --unset=CFLAGS
                          ${third_party_dir}/sqlite3-3.40.1/configure --disable-tcl
                  WORKING_DIRECTORY ${sqlite_amalgamation}
                  OUTPUT_QUIET ERROR_VARIABLE sqlite_errors RESULT_VARIABLE sqlite_status)
  if(sqlite_status EQUAL 0)
    execute_process(COMMAND make sqlite3.c WORKING_DIRECTORY ${sqlite_amalgamation}
                    OUTPUT_QUIET ERROR_VARIABLE sqlite_errors RESULT_VARIABLE sqlite_status)
  endif()
  if(NOT sqlite_status EQUAL 0)
    file(REMOVE ${sqlite_amalgamation}/sqlite3.c)
    message(FATAL_ERROR "SQLite's amalgamation could not be made:\n${sqlite_errors}")
  endif()
endif()
add_library(voxtari_sqlite3 STATIC ${sqlite_amalgamation}/sqlite3.c)
target_include_directories(voxtari_sqlite3 SYSTEM PUBLIC ${sqlite_amalgamation})
target_compile_options(voxtari_sqlite3 PRIVATE -w)

voxtari_unpack_debian_source(brotli_1.0.9.orig.tar.gz brotli-1.0.9)
set(brotli_root ${third_party_dir}/brotli-1.0.9/c)
file(GLOB brotli_sources ${brotli_root}/common/*.c ${brotli_root}/dec/*.c ${brotli_root}/enc/*.c)
add_library(voxtari_brotli STATIC ${brotli_sources})
target_include_directories(voxtari_brotli SYSTEM PUBLIC ${brotli_root}/include)
target_compile_options(voxtari_brotli PRIVATE -w)

# The engine's OpenBLAS and FFTW, which scripts/setup cross-builds once
# (scripts/build-windows-engine-libraries) from Debian's source tarballs.
set(VOXTARI_WINDOWS_LIBRARIES /usr/local/lib/voxtari-windows CACHE PATH
  "Where scripts/setup installs the Windows build's cross-built engine libraries")
foreach(library IN ITEMS openblas fftw3)
  set(engine_library_root ${VOXTARI_WINDOWS_LIBRARIES}/${library})
  if(NOT EXISTS ${engine_library_root}/lib/lib${library}.a)
    message(FATAL_ERROR "${engine_library_root}/lib/lib${library}.a is missing: run scripts/setup")
  endif()
  add_library(voxtari_windows_${library} STATIC IMPORTED)
  set_target_properties(voxtari_windows_${library} PROPERTIES
    IMPORTED_LOCATION ${engine_library_root}/lib/lib${library}.a)
  target_include_directories(voxtari_windows_${library} SYSTEM INTERFACE ${engine_library_root}/include)
endforeach()
