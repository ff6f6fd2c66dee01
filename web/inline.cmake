# Writes the page and the npm package around the WebAssembly module:
#   cmake -DWASM=recpack.wasm -DSOURCE=web -DLICENSE=LICENSE -DVERSION=2.2.0
#         -DOUTPUT=build/web -P web/inline.cmake
# The module goes into both as base64; the page holds its script and its
# styles too, with a Content-Security-Policy that allows exactly those
# two (by their SHA-256) and the module's compilation, and nothing else:
# no connection, no other script, no frame, no form. A page over 64 KiB
# is an error.
cmake_minimum_required(VERSION 3.22)

foreach(variable WASM SOURCE LICENSE VERSION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "inline.cmake: -D${variable}= is missing")
  endif()
endforeach()

# Base64 of the bytes written as hex digits: three bytes, six digits, to
# four characters, with = for the last one or two.
function(hex_to_base64 hex result)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" length)
  set(text "")
  set(i 0)
  while(i LESS length)
    math(EXPR left "${length} - ${i}")
    if(left GREATER_EQUAL 6)
      string(SUBSTRING "${hex}" ${i} 6 group)
      set(characters 4)
    elseif(left EQUAL 4)
      string(SUBSTRING "${hex}" ${i} 4 group)
      string(APPEND group "00")
      set(characters 3)
    else()
      string(SUBSTRING "${hex}" ${i} 2 group)
      string(APPEND group "0000")
      set(characters 2)
    endif()
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      if(characters GREATER 0)
        math(EXPR index "(${value} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 character)
        string(APPEND text "${character}")
        math(EXPR characters "${characters} - 1")
      else()
        string(APPEND text "=")
      endif()
    endforeach()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# The CSP source of a script or style: 'sha256-' and the base64 digest.
function(csp_hash text result)
  string(SHA256 digest "${text}")
  hex_to_base64("${digest}" digest)
  set(${result} "'sha256-${digest}'" PARENT_SCOPE)
endfunction()

file(READ "${WASM}" wasm HEX)
hex_to_base64("${wasm}" wasm_base64)

file(READ "${SOURCE}/recpack.js" library)
string(REPLACE "@RECPACK_WASM_BASE64@" "${wasm_base64}" library "${library}")
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" library "${library}")

# The npm package.
file(MAKE_DIRECTORY "${OUTPUT}/npm")
file(WRITE "${OUTPUT}/npm/index.js" "${library}")
foreach(name index.d.ts README.md package.json)
  file(READ "${SOURCE}/npm/${name}" text)
  string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
  file(WRITE "${OUTPUT}/npm/${name}" "${text}")
endforeach()
file(READ "${LICENSE}" text)
file(WRITE "${OUTPUT}/npm/LICENSE" "${text}")

# The page: the library and the page's own script as one module script.
file(READ "${SOURCE}/page.js" page_script)
# Its comments stay in its source: a line that is a comment alone is not
# copied into the page, which has 64 KiB for everything.
string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "" page_script "${page_script}")
file(READ "${SOURCE}/page.css" style)
file(READ "${SOURCE}/page.html.in" page)
set(script "${library}\n${page_script}")
csp_hash("${script}" script_hash)
csp_hash("${style}" style_hash)
set(csp "default-src 'none'; script-src ${script_hash} 'wasm-unsafe-eval'; style-src ${style_hash}; connect-src 'none'; img-src 'none'; font-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; worker-src 'none'; manifest-src 'none'; form-action 'none'; base-uri 'none'")
string(REPLACE "@CSP@" "${csp}" page "${page}")
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" page "${page}")
# Last, so that nothing in them is taken for a placeholder.
string(REPLACE "@STYLE@" "${style}" page "${page}")
string(REPLACE "@SCRIPT@" "${script}" page "${page}")
file(WRITE "${OUTPUT}/recpack.html" "${page}")

file(SIZE "${OUTPUT}/recpack.html" page_size)
file(SIZE "${WASM}" wasm_size)
if(page_size GREATER 65536)
  message(FATAL_ERROR "recpack.html is ${page_size} bytes: at most 65536")
endif()
message(STATUS "recpack.html: ${page_size} bytes, its module ${wasm_size}")
