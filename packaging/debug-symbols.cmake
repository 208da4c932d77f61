# The debug-symbol packages beside the two program packages, in Debian's
# form: kelvara-vort-dbgsym and vort-bridge-dbgsym, each holding its
# program's debug information as /usr/lib/debug/.build-id/NN/REST.debug,
# where gdb looks for it by the build id that the stripped program carries.
# Support installs them on a customer's machine to read a crash (the
# README says how). Included by CMakeLists.txt here, before CPack.
#
# CPack's own CPACK_DEBIAN_DEBUGINFO_PACKAGE is not used: CMake 3.25's
# writes the packing machine's absolute staging path into the symbols
# package's md5sums (dpkg and lintian then miss the file), ships no
# copyright, and names its files .ddeb (Ubuntu's form; Debian's are .deb,
# which scripts/publish and apt-get install ./… take as they are). These
# are components of their own instead, split from the unstripped build
# with binutils as Debian's dh_strip does.
if(NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  message(STATUS "No debug-symbol packages: the build type '${CMAKE_BUILD_TYPE}' has no debug information")
  return()
endif()
if(NOT CMAKE_OBJCOPY OR NOT CMAKE_READELF)
  message(FATAL_ERROR "the debug-symbol packages need objcopy and readelf (binutils)")
endif()

set(dbgsym_out "${CMAKE_CURRENT_BINARY_DIR}/dbgsym")
foreach(package "window:kelvara-vort" "bridge:vort-bridge")
  string(REPLACE ":" ";" package "${package}")
  list(GET package 0 component)
  list(GET package 1 name)
  string(TOUPPER "${component}_dbgsym" upper)

  # Debian's debug-symbol packages point their documentation at their
  # program's package, which they depend on in exactly the same version.
  file(MAKE_DIRECTORY "${dbgsym_out}/${name}")
  file(CREATE_LINK "${name}" "${dbgsym_out}/${name}/${name}-dbgsym" SYMBOLIC)
  install(FILES "${dbgsym_out}/${name}/${name}-dbgsym" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc"
    COMPONENT ${component}_dbgsym EXCLUDE_FROM_ALL)
  install(CODE "
    set(vort_program \"$<TARGET_FILE:${name}>\")
    set(vort_work \"${dbgsym_out}/${name}\")
    set(vort_objcopy \"${CMAKE_OBJCOPY}\")
    set(vort_readelf \"${CMAKE_READELF}\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/split-debug.cmake\")"
    COMPONENT ${component}_dbgsym EXCLUDE_FROM_ALL)

  list(APPEND CPACK_COMPONENTS_ALL ${component}_dbgsym)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name}-dbgsym)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SOURCE ${name})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${name} (= ${VORT_VERSION}-${VORT_PACKAGE_REVISION})")
  # The debug files are ELF files without libraries of their own to depend on.
  set(CPACK_DEBIAN_${upper}_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "debug symbols for ${name}
The debug information of ${name}, for reading a backtrace of it with gdb:
function names, source files and lines. Only for support; installed in
exactly the version of ${name}.")
endforeach()
