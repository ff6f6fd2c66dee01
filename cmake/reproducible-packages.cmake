# Run by cpack after each generator (CPACK_POST_BUILD_SCRIPTS): writes
# each package it made again, so that any build of one commit gives the
# same bytes, wherever its tree lies and whenever it is built. CPack takes
# the files in the order the file system lists them, which differs from
# one file system to the next, and the .deb's Installed-Size from the
# sizes of its directories too; here every archive lists its members
# sorted by name, with owner root, every time the last commit's
# (SOURCE_DATE_EPOCH, else the commit time git gives for the tree), and
# the .deb's md5sums sorted and its size counted from its files alone.
# Nothing in a package names the directory it was built in.
cmake_minimum_required(VERSION 3.22)

include(${CMAKE_CURRENT_LIST_DIR}/source-date-epoch.cmake)
if(recpack_epoch STREQUAL "")
  message(WARNING "No SOURCE_DATE_EPOCH, and git gives no commit time for "
    "${CPACK_RECPACK_SOURCE_DIR}: the packages are left as CPack wrote them")
  return()
endif()
set(epoch ${recpack_epoch})
# string(TIMESTAMP) gives SOURCE_DATE_EPOCH's time.
string(TIMESTAMP date "%Y-%m-%d %H:%M:%S UTC" UTC)

# Files and directories under dir, relative to it, sorted by name.
function(sorted_entries dir result)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT entries COMPARE STRING)
  set(${result} ${entries} PARENT_SCOPE)
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "reproducible-packages: ${ARGN}: ${failed}")
  endif()
endfunction()

# The .deb: dpkg-deb builds it again from its tree, with its members
# sorted and their times the epoch's.
function(remake_deb package work)
  run(dpkg-deb -R ${package} ${work}/root)
  set(control ${work}/root/DEBIAN)
  file(STRINGS ${control}/md5sums sums)
  # Each line is a sum, two spaces and the path: sorted by path.
  set(keyed "")
  foreach(line ${sums})
    string(SUBSTRING "${line}" 34 -1 path)
    list(APPEND keyed "${path}\t${line}")
  endforeach()
  list(SORT keyed COMPARE STRING)
  set(text "")
  foreach(line ${keyed})
    string(REGEX REPLACE "^[^\t]*\t" "" line "${line}")
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${control}/md5sums "${text}")
  # Installed-Size in KiB, as dpkg-gencontrol counts it: each file's
  # size rounded up, and one for each other entry.
  sorted_entries(${work}/root entries)
  set(kib 0)
  foreach(entry ${entries})
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    if(IS_DIRECTORY ${work}/root/${entry} OR IS_SYMLINK ${work}/root/${entry})
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE ${work}/root/${entry} size)
      math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    endif()
  endforeach()
  file(READ ${control}/control fields)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" fields "${fields}")
  file(WRITE ${control}/control "${fields}")
  file(REMOVE ${package})
  run(dpkg-deb --root-owner-group -Zgzip -z9 --build ${work}/root ${package})
endfunction()

# The .tar.gz: GNU tar, sorted, owner root, and gzip with no name or time.
# Another tar (a BSD's) leaves CPack's, and says so.
function(remake_tgz package work)
  execute_process(COMMAND tar --version OUTPUT_VARIABLE version ERROR_QUIET)
  if(NOT version MATCHES "GNU tar")
    message(WARNING "reproducible-packages: no GNU tar: ${package} is left as CPack wrote it")
    return()
  endif()
  file(MAKE_DIRECTORY ${work}/root)
  run(tar -xpzf ${package} -C ${work}/root)
  file(GLOB tops RELATIVE ${work}/root ${work}/root/*)
  execute_process(
    COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${epoch}
      --mode=go-w --format=gnu -C ${work}/root -cf - ${tops}
    COMMAND gzip -9n
    OUTPUT_FILE ${package}.new RESULTS_VARIABLE results)
  if(NOT results STREQUAL "0;0")
    message(FATAL_ERROR "reproducible-packages: ${package}: tar and gzip gave ${results}")
  endif()
  file(RENAME ${package}.new ${package})
endfunction()

# The .zip, for Windows, where owners and modes mean nothing: its files
# sorted, every one with the same mode (the programs' too).
function(remake_zip package work)
  file(MAKE_DIRECTORY ${work}/root)
  run(${CMAKE_COMMAND} -E chdir ${work}/root ${CMAKE_COMMAND} -E tar xf ${package})
  sorted_entries(${work}/root entries)
  set(list "")
  foreach(entry ${entries})
    if(NOT IS_DIRECTORY ${work}/root/${entry})
      file(CHMOD ${work}/root/${entry} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      string(APPEND list "${entry}\n")
    endif()
  endforeach()
  file(WRITE ${work}/files "${list}")
  file(REMOVE ${package})
  # With SOURCE_DATE_EPOCH set, cmake -E tar gives every entry its time,
  # for each of the times a .zip keeps (modified, accessed, created).
  run(${CMAKE_COMMAND} -E chdir ${work}/root ${CMAKE_COMMAND} -E tar cf ${package} --format=zip
    --files-from=${work}/files)
endfunction()

foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${package} NAME)
  set(work ${CPACK_TOPLEVEL_DIRECTORY}/reproducible/${name})
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  if(name MATCHES "\\.deb$")
    remake_deb(${package} ${work})
  elseif(name MATCHES "\\.tar\\.gz$")
    remake_tgz(${package} ${work})
  elseif(name MATCHES "\\.zip$")
    remake_zip(${package} ${work})
  else()
    message(FATAL_ERROR "reproducible-packages: no way to make ${name} reproducible")
  endif()
  file(REMOVE_RECURSE ${work})
  message(STATUS "reproducible-packages: ${name} written again, sorted, times of ${date}")
endforeach()
