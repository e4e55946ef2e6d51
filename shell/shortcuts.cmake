# Global shortcuts: the portable accelerator parser and trigger form, and the
# services of this system. Included from shell/CMakeLists.txt.

add_library(voxtari_accelerator STATIC
  ${CMAKE_CURRENT_LIST_DIR}/accelerator.cpp ${CMAKE_CURRENT_LIST_DIR}/portal_trigger.cpp)
target_include_directories(voxtari_accelerator PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(voxtari_accelerator PUBLIC voxtari_core)

# The services of this system (cmake/os-<system>.cmake).
voxtari_os_shortcuts()
