# The version is the newest entry of the Debian changelog
# (packaging/changelog): "kelvara-vort (1.3.0-1) ...". A release, a new
# version or a new Debian revision of the same version, is one new entry
# there; the programs' --version, the AppStream release and the packages'
# Version field all follow it. Read before project(), which takes the
# upstream part.
set(vort_changelog "${CMAKE_SOURCE_DIR}/packaging/changelog")
file(STRINGS "${vort_changelog}" vort_changelog_head LIMIT_COUNT 1)
if(NOT vort_changelog_head MATCHES "^kelvara-vort \\(([0-9]+\\.[0-9]+\\.[0-9]+)-([0-9][0-9A-Za-z.+~]*)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line must read "
    "'kelvara-vort (VERSION-REVISION) DISTRIBUTION; urgency=...' with VERSION like 1.3.0; "
    "it reads '${vort_changelog_head}'")
endif()
set(VORT_VERSION "${CMAKE_MATCH_1}")
set(VORT_PACKAGE_REVISION "${CMAKE_MATCH_2}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${vort_changelog}")

# The release's moment is the changelog entry's trailer date. Every time
# stamp in what the build packs (the Debian packages, the devkit's tarball)
# is that moment (Debian's reproducible builds: SOURCE_DATE_EPOCH).
file(STRINGS "${vort_changelog}" vort_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*  " "" vort_changelog_date "${vort_changelog_trailer}")
execute_process(COMMAND date -u -d "${vort_changelog_date}" +%s
  OUTPUT_VARIABLE VORT_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE vort_date_result)
if(NOT vort_date_result EQUAL 0 OR NOT VORT_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "packaging/changelog: no date in the first entry's trailer line: '${vort_changelog_trailer}'")
endif()
