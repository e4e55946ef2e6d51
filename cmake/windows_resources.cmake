# A Windows program's resources (resources/windows/voxtari.rc.in): the icon,
# made from resources/icons/*.png with icoutils' icotool, the version
# information with the given Japanese and English descriptions, and the
# manifest, compiled by windres and linked into TARGET.
#   voxtari_windows_resources(TARGET DESCRIPTION_JA text DESCRIPTION_EN text)
function(voxtari_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION_JA;DESCRIPTION_EN" "")
  find_program(ICOTOOL icotool REQUIRED)
  set(source ${PROJECT_SOURCE_DIR}/resources)
  set(made ${CMAKE_BINARY_DIR}/resources/windows)
  set(icon ${made}/voxtari.ico)
  if(NOT TARGET voxtari_windows_icon)
    set(sizes 16 24 32 48 64 256)
    set(pngs)
    foreach(size IN LISTS sizes)
      list(APPEND pngs ${source}/icons/voxtari-${size}.png)
    endforeach()
    # The largest size stays PNG inside the icon file, as the system expects.
    add_custom_command(OUTPUT ${icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${made}
      COMMAND ${ICOTOOL} -c -o ${icon} ${source}/icons/voxtari-16.png
              ${source}/icons/voxtari-24.png ${source}/icons/voxtari-32.png
              ${source}/icons/voxtari-48.png ${source}/icons/voxtari-64.png
              -r ${source}/icons/voxtari-256.png
      DEPENDS ${pngs}
      COMMENT "Making the program icon"
      VERBATIM)
    add_custom_target(voxtari_windows_icon DEPENDS ${icon})
  endif()
  set(VOXTARI_RC_ICON ${icon})
  set(VOXTARI_RC_MANIFEST ${source}/windows/voxtari.manifest)
  set(VOXTARI_RC_NAME ${target})
  set(VOXTARI_RC_DESCRIPTION_JA ${arg_DESCRIPTION_JA})
  set(VOXTARI_RC_DESCRIPTION_EN ${arg_DESCRIPTION_EN})
  set(script ${made}/${target}.rc)
  configure_file(${source}/windows/voxtari.rc.in ${script} @ONLY)
  set(object ${made}/${target}.res.obj)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff -c 65001
            -i ${script} -o ${object}
    DEPENDS ${script} ${icon} ${source}/windows/voxtari.manifest voxtari_windows_icon
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${object})
endfunction()
