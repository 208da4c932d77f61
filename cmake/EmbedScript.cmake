# Turns a script file into a C++ header holding its text as a string_view
# constant, at build time (cmake -P, from src/page/CMakeLists.txt):
#   -DINPUT=<file.js> -DOUTPUT=<header> -DNAME=<constant name>
# The file's opening comment, which describes the script to its readers, is
# left out: what is compiled in is the script from its first line of code.
file(READ "${INPUT}" text)
string(REGEX MATCH "^(//[^\n]*\n|\n)+" opening "${text}")
string(LENGTH "${opening}" opening_length)
string(SUBSTRING "${text}" ${opening_length} -1 text)
set(delimiter "vort_js")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains )${delimiter}\", which would end the string early")
endif()
file(RELATIVE_PATH source "${CMAKE_CURRENT_LIST_DIR}/.." "${INPUT}")
file(WRITE "${OUTPUT}"
  "// Generated at build time from ${source}; edit that file.\n"
  "#pragma once\n\n#include <string_view>\n\n"
  "namespace kelvara_vort::page::scripts {\n\n"
  "inline constexpr std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n\n"
  "}  // namespace kelvara_vort::page::scripts\n")
