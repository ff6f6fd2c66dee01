# Read by cpack (from cpack-project.cmake and reproducible-packages.cmake):
# sets SOURCE_DATE_EPOCH, where it is not set, to the time of the last
# commit of CPACK_RECPACK_SOURCE_DIR, so that whatever cpack runs (strip
# writes a time into a Windows program) and every time in a package is
# that one. Leaves recpack_epoch set to it, or empty where git gives none.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(recpack_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${CPACK_RECPACK_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE recpack_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE recpack_git_failed)
  if(recpack_git_failed OR NOT recpack_epoch MATCHES "^[0-9]+$")
    set(recpack_epoch "")
  else()
    set(ENV{SOURCE_DATE_EPOCH} ${recpack_epoch})
  endif()
endif()
