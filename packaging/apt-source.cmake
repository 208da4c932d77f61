# The third package, made only when the build names the agency's APT
# repository (VORT_APT_URL, VORT_APT_KEY): kelvara-vort-apt-source, which
# subscribes the customer's apt to the repository that scripts/publish
# makes, and which the window recommends. Included by CMakeLists.txt here,
# before CPack.
#
# The subscription lasts as long as the package is installed, unless the
# administrator ends it by deleting its link, which no upgrade undoes. The
# deb822 source and the key that its Signed-By names are ordinary files of
# the package under /usr/share, so every upgrade brings the current ones
# (a key rotation reaches every subscriber) and removing the package takes
# them away. The source is active through a link in sources.list.d that
# postinst makes and prerm takes away before the files go, so apt never
# meets a source of ours whose key is gone, nor one of a package in state
# `rc`, which apt would never upgrade: such a customer's updates would fail
# for good once the repository is signed by another key. Lintian wants files
# in /etc to be conffiles and policy forbids maintainer scripts to edit
# conffiles, hence a link of the scripts' own, not a file of the package.
# 1.3.0-1 shipped source and key as conffiles in /etc; dpkg-maintscript-helper
# retires them on the upgrade, also from state `rc`.
#
# One conffile stays: the apt.conf.d snippet that lets unattended-upgrades
# install from this repository (its origin as scripts/publish writes it in
# Release). Without the source it names nothing, so it may stay until purge.
# Lintian allows a source only in a package whose name ends in -apt-source.
if(VORT_APT_URL)
  # One suite serves both releases; the same names are scripts/publish's.
  # unattended-upgrades matches the Origin and Label that it writes (and
  # never changes), so suites per release later are matched as well.
  set(VORT_APT_SUITE stable)
  set(VORT_APT_ORIGIN "Kelvara VORT")

  file(STRINGS "${VORT_APT_KEY}" key_head LIMIT_COUNT 1)
  if(NOT key_head STREQUAL "-----BEGIN PGP PUBLIC KEY BLOCK-----")
    message(FATAL_ERROR "VORT_APT_KEY must be an ASCII-armored public key (gpg --export --armor, "
      "or the .asc that scripts/publish puts beside the repository); '${VORT_APT_KEY}' begins '${key_head}'")
  endif()
  set(apt_out "${CMAKE_CURRENT_BINARY_DIR}/apt-source")
  set(VORT_APT_SOURCE_FILE /usr/share/kelvara-vort-apt-source/cz.kelvara.vort.sources)
  set(VORT_APT_KEYRING /usr/share/keyrings/cz.kelvara.vort.asc)
  set(VORT_APT_SOURCE_LINK /etc/apt/sources.list.d/cz.kelvara.vort.sources)
  # Where the maintainer scripts note that they took the link away
  # themselves; only while the package is removed and not purged.
  set(VORT_APT_STATE_DIR /var/lib/kelvara-vort-apt-source)
  # The conffiles of 1.3.0-1, the last version that had them.
  set(VORT_APT_RETIRED_CONFFILES "/etc/apt/sources.list.d/cz.kelvara.vort.sources /etc/apt/keyrings/cz.kelvara.vort.asc")
  set(VORT_APT_RETIRED_BEFORE 1.3.0-2~)
  # apt reads only names of letters, digits, - and _ here (a dot would be
  # an extension, and the file ignored).
  set(unattended_conf /etc/apt/apt.conf.d/50kelvara-vort-unattended-upgrades)
  configure_file(cz.kelvara.vort.sources.in "${apt_out}/cz.kelvara.vort.sources" @ONLY)
  configure_file("${VORT_APT_KEY}" "${apt_out}/cz.kelvara.vort.asc" COPYONLY)
  configure_file(kelvara-vort-unattended-upgrades.in "${apt_out}/50kelvara-vort-unattended-upgrades" @ONLY)
  foreach(script preinst postinst prerm postrm)
    configure_file(kelvara-vort-apt-source.${script}.in "${apt_out}/${script}" @ONLY)
  endforeach()
  file(WRITE "${apt_out}/conffiles" "${unattended_conf}\n")

  get_filename_component(source_dir "${VORT_APT_SOURCE_FILE}" DIRECTORY)
  get_filename_component(keyring_dir "${VORT_APT_KEYRING}" DIRECTORY)
  get_filename_component(unattended_dir "${unattended_conf}" DIRECTORY)
  # Absolute destinations, for the package only: a whole `cmake --install`
  # must never write into this machine's /etc.
  install(FILES "${apt_out}/cz.kelvara.vort.sources" DESTINATION "${source_dir}"
    COMPONENT apt_source EXCLUDE_FROM_ALL)
  install(FILES "${apt_out}/cz.kelvara.vort.asc" DESTINATION "${keyring_dir}"
    COMPONENT apt_source EXCLUDE_FROM_ALL)
  install(FILES "${apt_out}/50kelvara-vort-unattended-upgrades" DESTINATION "${unattended_dir}"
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
  set(CPACK_DEBIAN_APT_SOURCE_PACKAGE_CONTROL_EXTRA "${apt_out}/conffiles" "${apt_out}/preinst"
    "${apt_out}/postinst" "${apt_out}/prerm" "${apt_out}/postrm")
  # Debian's modes for the control files, whatever the umask.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_COMPONENT_APT_SOURCE_DESCRIPTION "Kelvara VORT updates from the agency's repository
This package subscribes apt to the agency's signed repository of Kelvara VORT,
so that the system's updater, unattended-upgrades included, keeps the
application current. It holds the repository's address and the agency's
public key; removing the package ends the subscription.
.
Tento balíček přihlásí apt k podepsanému repozitáři agentury, aby systém
udržoval Kelvara VORT aktuální.")
  string(APPEND CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS ", kelvara-vort-apt-source")
endif()
