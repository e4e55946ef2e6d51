# Global shortcuts: the portable accelerator parser, and the services of this
# system (with the forms they take a shortcut in). Included from
# shell/CMakeLists.txt.

add_library(voxtari_accelerator STATIC ${CMAKE_CURRENT_LIST_DIR}/accelerator.cpp)
target_include_directories(voxtari_accelerator PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(voxtari_accelerator PUBLIC voxtari_core)

# The services of this system (cmake/os-<system>.cmake).
voxtari_os_shortcuts()
