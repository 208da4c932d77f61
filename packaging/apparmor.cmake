# The window's AppArmor profile: where AppArmor allows user namespaces only
# to programs whose profile says so (Ubuntu 23.10 and later), WebKit's
# sandbox needs one for the window. The package ships it under /usr/share;
# its postinst copies it into /etc/apparmor.d where the system's AppArmor
# reads its ABI (4.0), leaves a copy the administrator changed alone, and
# loads it where AppArmor runs; purging unloads and removes it (the
# maintainer scripts say how). Not a conffile: Debian 12's AppArmor 3.0
# refuses the file, and one refused profile in /etc/apparmor.d makes
# AppArmor's loading of the profiles at boot fail. Included by
# CMakeLists.txt here, before CPack.
set(VORT_APPARMOR_SHIPPED "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/kelvara-vort/apparmor/kelvara-vort")
set(VORT_APPARMOR_PROFILE /etc/apparmor.d/kelvara-vort)
set(VORT_APPARMOR_LOCAL /etc/apparmor.d/local/kelvara-vort)
set(VORT_APPARMOR_RECORD /var/lib/kelvara-vort/apparmor-profile.sha256)

install(FILES kelvara-vort.apparmor DESTINATION "${CMAKE_INSTALL_DATADIR}/kelvara-vort/apparmor"
  RENAME kelvara-vort COMPONENT window)
set(apparmor_out "${CMAKE_CURRENT_BINARY_DIR}/window-scripts")
foreach(script postinst postrm)
  configure_file(kelvara-vort.${script}.in "${apparmor_out}/${script}" @ONLY)
endforeach()
set(CPACK_DEBIAN_WINDOW_PACKAGE_CONTROL_EXTRA "${apparmor_out}/postinst" "${apparmor_out}/postrm")
