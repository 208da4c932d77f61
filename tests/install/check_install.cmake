# Installs the build into a fresh prefix and checks what landed where.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(path
    bin/kelvara-vort
    bin/vort-bridge
    share/metainfo/cz.kelvara.vort.metainfo.xml
    share/man/man1/kelvara-vort.1.gz
    share/man/man1/vort-bridge.1.gz
    share/doc/kelvara-vort/copyright
    share/doc/vort-bridge/copyright
    share/kelvara-vort/dist/index.html
    share/kelvara-vort/apparmor/kelvara-vort
    share/applications/cz.kelvara.vort.desktop
    share/icons/hicolor/32x32/apps/cz.kelvara.vort.png
    share/icons/hicolor/128x128/apps/cz.kelvara.vort.png
    share/icons/hicolor/256x256/apps/cz.kelvara.vort.png
    share/icons/hicolor/scalable/apps/cz.kelvara.vort.svg)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "missing after install: ${path}")
  endif()
endforeach()
file(READ "${PREFIX}/share/applications/cz.kelvara.vort.desktop" entry)
foreach(line "Exec=kelvara-vort" "Icon=cz.kelvara.vort" "Name=Kelvara VORT" "StartupWMClass=cz.kelvara.vort")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${line}")
  endif()
endforeach()
