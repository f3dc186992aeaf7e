# Prints the SHA-256 of a built loader and the release it belongs to, if the
# list of known loaders has it.
#   cmake -DFILE=<exe> -DKNOWN=<docs/known-loaders.txt> -P LoaderHash.cmake
file(SHA256 "${FILE}" hash)
set(release "")
if(EXISTS "${KNOWN}")
  file(STRINGS "${KNOWN}" lines REGEX "^${hash} ")
  if(lines)
    list(GET lines 0 line)
    string(REGEX REPLACE "^[0-9a-f]+ +" "" release "${line}")
  endif()
endif()
get_filename_component(name "${FILE}" NAME)
if(release)
  message("${name} SHA-256 ${hash} (known loader: ${release})")
else()
  message("${name} SHA-256 ${hash} (not a known loader)")
endif()
