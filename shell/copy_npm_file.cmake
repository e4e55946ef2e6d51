# cmake -DPACKAGE_ROOT=<dir with package.json> -DFILE=node_modules/... -DDESTINATION=<path>
#       -P copy_npm_file.cmake
# Copies a file of an installed npm package, and says how to install the
# packages when they are missing.
if(NOT EXISTS "${PACKAGE_ROOT}/${FILE}")
  message(FATAL_ERROR
    "${PACKAGE_ROOT}/${FILE} is missing: the npm packages are not installed. "
    "Run scripts/setup, or `npm ci` in ${PACKAGE_ROOT}.")
endif()
cmake_path(GET DESTINATION PARENT_PATH destination_folder)
file(MAKE_DIRECTORY "${destination_folder}")
file(COPY_FILE "${PACKAGE_ROOT}/${FILE}" "${DESTINATION}" ONLY_IF_DIFFERENT)
