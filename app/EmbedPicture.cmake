# cmake -DTEMPLATE=<Unit1.dfm> -DBASE=<folder> -DOUTPUT=<file> -P EmbedPicture.cmake
# Writes the description TEMPLATE to OUTPUT with every property value
# "= {@TBitmap FILE}" (FILE relative to BASE) replaced by the binary block of a
# bitmap picture: {07 "TBitmap" <length, 4 bytes little-endian> <FILE>} in
# hexadecimal, 32 bytes a line.
foreach(var TEMPLATE BASE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedPicture.cmake: -D${var}=... is required")
  endif()
endforeach()

file(READ "${TEMPLATE}" text)
string(REGEX MATCHALL "= {@TBitmap [^}\n]+}" markers "${text}")
if(NOT markers)
  message(FATAL_ERROR "EmbedPicture.cmake: no value {@TBitmap FILE} in ${TEMPLATE}")
endif()

string(REPEAT "." 64 line_pattern)
foreach(marker IN LISTS markers)
  string(REGEX REPLACE "^= {@TBitmap (.+)}$" "\\1" file "${marker}")
  set(path "${BASE}/${file}")
  file(SIZE "${path}" size)
  if(size EQUAL 0)
    message(FATAL_ERROR "EmbedPicture.cmake: ${path} is empty")
  endif()
  file(READ "${path}" bmp HEX)
  # Length, little-endian: four bytes from the low one up.
  set(length "")
  foreach(shift 0 8 16 24)
    math(EXPR byte "(${size} >> ${shift}) & 255" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" byte "${byte}")
    string(LENGTH "${byte}" digits)
    if(digits EQUAL 1)
      set(byte "0${byte}")
    endif()
    string(APPEND length "${byte}")
  endforeach()
  # 07 = length of "TBitmap"; 54 42 69 74 6d 61 70 = "TBitmap".
  set(block "07544269746d6170${length}${bmp}")
  string(TOUPPER "${block}" block)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n      " block "${block}")
  string(REPLACE "${marker}" "= {\n      ${block}}" text "${text}")
endforeach()

file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
