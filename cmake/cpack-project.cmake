# Read by cpack for each generator. Each .deb's synopsis is the first line
# of its own description, not the project's one summary.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
