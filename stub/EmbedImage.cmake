# cmake -DIMAGE=<file> -DOUTPUT=<file.inc> -P EmbedImage.cmake
# Writes the bytes of IMAGE as a C initializer list ("0x4d,0x5a,...") for
# a file that is #included between the braces of an array definition.
foreach(var IMAGE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedImage.cmake: -D${var}=... is required")
  endif()
endforeach()

file(READ "${IMAGE}" hex HEX)
if(hex STREQUAL "")
  # An empty list would only fail later, in the compiler, far from the cause.
  message(FATAL_ERROR "EmbedImage.cmake: ${IMAGE} is empty")
endif()

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keeps the file readable and diffs small.
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
string(REGEX REPLACE "\n$" "" bytes "${bytes}")
file(WRITE "${OUTPUT}" "${bytes}\n")
