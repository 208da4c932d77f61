# The third package, made only when the build names the agency's APT
# repository (VORT_APT_URL, VORT_APT_KEY): kelvara-vort-apt-source, which
# subscribes the customer's apt to the repository that scripts/publish
# makes, and which the window recommends. Included by CMakeLists.txt here,
# before CPack.
#
# It holds two configuration files: the deb822 source and, beside it, the
# key that the source's Signed-By names. Both are conffiles, so they stay
# together on removal (dpkg keeps a removed package's conffiles, deletes
# its other files) and go together on purge: apt never meets a source whose
# key is gone, which would fail every `apt-get update` on the machine.
# Lintian allows a source only in a package whose name ends in -apt-source.
if(VORT_APT_URL)
  # One suite serves both releases; the same name is scripts/publish's.
  set(VORT_APT_SUITE stable)

  file(STRINGS "${VORT_APT_KEY}" key_head LIMIT_COUNT 1)
  if(NOT key_head STREQUAL "-----BEGIN PGP PUBLIC KEY BLOCK-----")
    message(FATAL_ERROR "VORT_APT_KEY must be an ASCII-armored public key (gpg --export --armor, "
      "or the .asc that scripts/publish puts beside the repository); '${VORT_APT_KEY}' begins '${key_head}'")
  endif()
  set(apt_out "${CMAKE_CURRENT_BINARY_DIR}/apt-source")
  set(sources_dir /etc/apt/sources.list.d)
  set(keyrings_dir /etc/apt/keyrings)
  configure_file(cz.kelvara.vort.sources.in "${apt_out}/cz.kelvara.vort.sources" @ONLY)
  configure_file("${VORT_APT_KEY}" "${apt_out}/cz.kelvara.vort.asc" COPYONLY)
  file(WRITE "${apt_out}/conffiles"
    "${sources_dir}/cz.kelvara.vort.sources\n${keyrings_dir}/cz.kelvara.vort.asc\n")

  # Absolute destinations, for the package only: a whole `cmake --install`
  # must never write into this machine's /etc.
  install(FILES "${apt_out}/cz.kelvara.vort.sources" DESTINATION "${sources_dir}"
    COMPONENT apt_source EXCLUDE_FROM_ALL)
  install(FILES "${apt_out}/cz.kelvara.vort.asc" DESTINATION "${keyrings_dir}"
    COMPONENT apt_source EXCLUDE_FROM_ALL)
  install(FILES copyright "${out}/changelog.Debian.gz"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/kelvara-vort-apt-source" COMPONENT apt_source EXCLUDE_FROM_ALL)
  install(FILES kelvara-vort-apt-source.lintian-overrides DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
    RENAME kelvara-vort-apt-source COMPONENT apt_source EXCLUDE_FROM_ALL)

  list(APPEND CPACK_COMPONENTS_ALL apt_source)
  set(CPACK_DEBIAN_APT_SOURCE_PACKAGE_NAME kelvara-vort-apt-source)
  set(CPACK_DEBIAN_APT_SOURCE_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_APT_SOURCE_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_APT_SOURCE_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_APT_SOURCE_PACKAGE_CONTROL_EXTRA "${apt_out}/conffiles")
  # Debian's modes for the control files, whatever the umask.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_COMPONENT_APT_SOURCE_DESCRIPTION "Kelvara VORT updates from the agency's repository
This package subscribes apt to the agency's signed repository of Kelvara VORT,
so that the system's updater keeps the application current. It holds the
repository's address and the agency's public key, as configuration files:
removing the package keeps them, purging it removes both.
.
Tento balíček přihlásí apt k podepsanému repozitáři agentury, aby systém
udržoval Kelvara VORT aktuální.")
  string(APPEND CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS ", kelvara-vort-apt-source")
endif()
