# Makes a module of the kit from a script of devkit/src (cmake -P, from
# devkit/CMakeLists.txt):
#   -DINPUT=<script.js> -DOUTPUT=<module> -DFORM=commonjs|esm -DEXPORTS=<name|name...>
#   -DVERSION=<version> -DTITLE=<what the module is>
# The script's own opening comment (about its source) is left out; the
# names it declares become the module's named exports, in the module
# system FORM says.
string(REPLACE "|" ";" EXPORTS "${EXPORTS}")
file(READ "${INPUT}" text)
string(REGEX REPLACE "^(//[^\n]*\n)+\n*" "" text "${text}")
get_filename_component(source "${INPUT}" NAME)
set(out "// Kelvara VORT ${VERSION}: ${TITLE}.\n// Made by the project's build from devkit/src/${source}; do not edit.\n")
if(FORM STREQUAL "commonjs")
  string(APPEND out "'use strict';\n\n${text}\n")
  foreach(name IN LISTS EXPORTS)
    string(APPEND out "exports.${name} = ${name};\n")
  endforeach()
elseif(FORM STREQUAL "esm")
  string(JOIN ", " names ${EXPORTS})
  string(APPEND out "\n${text}\nexport { ${names} };\n")
else()
  message(FATAL_ERROR "module.cmake: FORM must be commonjs or esm, not '${FORM}'")
endif()
file(WRITE "${OUTPUT}.tmp" "${out}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
