# Renders a man page as plain text with Windows' line ends, for the
# Windows .zip:
#   cmake -DGROFF=groff -DINPUT=page.1 -DOUTPUT=page.txt -P man-text.cmake
# ASCII with no overstriking, so that any editor shows it; no hyphenation,
# so that a word looked for is found whole. A warning fails the build.
execute_process(COMMAND ${GROFF} -man -t -Tascii -P-cbou -rHY=0 -ww ${INPUT}
  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff cannot render ${INPUT}: ${result} ${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
