# Run at install time (cmake --install, CPack) for a debug-symbol package:
# the debug information of vort_program, its sections compressed as
# Debian's dh_strip does, installed under the name gdb looks for by the
# program's build id. Set by debug-symbols.cmake: vort_program (the
# unstripped program of the build tree), vort_work (a folder of the build
# tree), vort_objcopy, vort_readelf.
execute_process(COMMAND "${vort_readelf}" -n "${vort_program}"
  OUTPUT_VARIABLE notes RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${vort_program}: no build id (readelf -n), so no debug symbols to find it by")
endif()
set(build_id_dir "${CMAKE_MATCH_1}")
set(debug_file "${vort_work}/${CMAKE_MATCH_2}.debug")
execute_process(COMMAND "${vort_objcopy}" --only-keep-debug --compress-debug-sections
    "${vort_program}" "${debug_file}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objcopy --only-keep-debug ${vort_program} failed")
endif()
file(INSTALL "${debug_file}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/${build_id_dir}"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
