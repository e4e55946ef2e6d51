# What a Debian package of the program holds, and how CPack makes it
# (scripts/package): the program, the command-line transcriber, the root
# helper that installs updates and its polkit action, the desktop entry and
# the icon in the hicolor sizes.
include(GNUInstallDirs)

install(TARGETS voxtari voxtari-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS voxtari-update-helper RUNTIME DESTINATION ${VOXTARI_UPDATE_HELPER_DIR})
configure_file(${PROJECT_SOURCE_DIR}/resources/org.voxtari.update-helper.policy.in
  ${PROJECT_BINARY_DIR}/org.voxtari.update-helper.policy @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/org.voxtari.update-helper.policy
  DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES ${PROJECT_SOURCE_DIR}/resources/voxtari.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size IN ITEMS 16 24 32 48 64 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/voxtari-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME voxtari.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voxtari)
set(CPACK_PACKAGE_VENDOR "Voxtari")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Japanese dictation: speak, and the text is typed for you")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Press a global shortcut in any application, speak Japanese, press it again: the recording "
  "is transcribed by a speech-to-text service and the text is pasted where you were typing.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${VOXTARI_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Voxtari <support@voxtari.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VOXTARI_WEB_HOST})
# The libraries the program links, found by dpkg-shlibdeps. A sound server
# (without one the program runs, but cannot record) and pkexec (through which
# updates are installed) are recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, pkexec")
include(CPack)
