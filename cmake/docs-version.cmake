# Fails when a document names a version of the project other than this
# one: each x.y.z in the files given (-D files="a;b") must be version
# (-D version=...), so that an install command or a file name cannot
# outlive a release.
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "[0-9]+\\.[0-9]+\\.[0-9]+")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "[0-9]+\\.[0-9]+\\.[0-9]+" found "${line}")
    foreach(named IN LISTS found)
      if(NOT named STREQUAL version)
        message(SEND_ERROR "${file} names ${named}, where this is ${version}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
