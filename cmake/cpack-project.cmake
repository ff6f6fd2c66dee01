# Every time cpack writes is the last commit's.
include(${CPACK_RECPACK_SOURCE_DIR}/cmake/source-date-epoch.cmake)
# Read by cpack for each generator. Each .deb's synopsis is the first line
# of its own description, not the project's one summary.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
