# Deployment settings, fixed at build time and compiled into the program.
# There is no run-time configuration: a different agency gets a different build.

set(VORT_AGENCY_HOST "vort.kelvara.cz" CACHE STRING
  "Host name of the agency's site (no www. in front)")
set(VORT_PAYMENT_DOMAIN "stripe.com" CACHE STRING
  "Registrable domain of the payment provider whose pages may show in the window")
set(VORT_DASHBOARD_URL "https://${VORT_AGENCY_HOST}/dashboard" CACHE STRING
  "The page the window opens")
set(VORT_MCP_URL "https://${VORT_AGENCY_HOST}/api/mcp" CACHE STRING
  "The agency's MCP endpoint given to standard runs")
set(VORT_INSTALL_SCRIPT_URL "https://claude.ai/install.sh" CACHE STRING
  "The install script of Claude Code")
set(VORT_TRUSTED_CERT "" CACHE FILEPATH
  "Demo and test builds only: a PEM certificate the window trusts for the agency host and the payment domain")
set(VORT_APT_URL "" CACHE STRING
  "The agency's APT repository (scripts/publish): the package kelvara-vort-apt-source subscribes customers to it; empty: no such package")
set(VORT_APT_KEY "" CACHE FILEPATH
  "The repository's public OpenPGP key, ASCII-armored (scripts/publish exports it beside the repository); with VORT_APT_URL only")

# https is required; plain http only towards this machine, which test builds
# use: localhost, [::1] and 127.0.0.0/8 as four decimal numbers of 0-255
# without leading zeros, the rule of is_loopback_host() in src/intake/url.cpp
# (other spellings the URL standard rewrites, or refuses, as 127.0.0.256).
function(vort_require_secure_url name)
  set(url "${${name}}")
  if(url MATCHES "^https://[^/?#]+")
    return()
  endif()
  set(octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])")
  if(url MATCHES "^http://(localhost|127\\.${octet}\\.${octet}\\.${octet}|\\[::1\\])(:[0-9]+)?([/?#]|$)")
    return()
  endif()
  message(FATAL_ERROR
    "${name} must be an https:// URL (plain http:// is accepted only for "
    "localhost, 127.x.x.x and [::1]); got '${url}'")
endfunction()

# A port, when the URL gives one, is a number from 1 to 65535: the URL
# standard refuses a larger one (the URL would be no URL at run time), and
# nothing listens on port 0.
function(vort_require_port name)
  set(url "${${name}}")
  if(NOT url MATCHES "^[a-zA-Z][a-zA-Z0-9+.-]*://([^/?#]*)")
    return()
  endif()
  string(REGEX REPLACE "^.*@" "" host_port "${CMAKE_MATCH_1}")
  if(host_port MATCHES "^\\[[^]]*\\](.*)$")
    set(port_part "${CMAKE_MATCH_1}")
  else()
    string(REGEX MATCH ":[^:]*$" port_part "${host_port}")
  endif()
  string(REGEX REPLACE "^:" "" port "${port_part}")
  if(port STREQUAL "")
    return()
  endif()
  string(REGEX REPLACE "^0+" "" digits "${port}")
  string(LENGTH "${digits}" length)
  if(NOT port MATCHES "^[0-9]+$" OR digits STREQUAL "" OR length GREATER 5 OR digits GREATER 65535)
    message(FATAL_ERROR "${name}'s port must be a number from 1 to 65535; got '${port}' in '${url}'")
  endif()
endfunction()

foreach(setting VORT_DASHBOARD_URL VORT_MCP_URL VORT_INSTALL_SCRIPT_URL)
  vort_require_secure_url(${setting})
  vort_require_port(${setting})
endforeach()
# The window grants the commands, and keeps its navigation, by the agency
# host; a dashboard on another host would be a page that cannot call, and
# the plain-http allowance for a loopback dashboard must never reach a
# remote agency host. So the dashboard is on the agency host or its www.
# form (hosts compared as the URL standard writes them, in lower case; a
# URL with user information is refused outright).
if(VORT_DASHBOARD_URL MATCHES "^[a-zA-Z]+://([^/?#]*)")
  string(REGEX REPLACE ":[0-9]*$" "" vort_dashboard_host "${CMAKE_MATCH_1}")
  string(TOLOWER "${vort_dashboard_host}" vort_dashboard_host)
  if(NOT (vort_dashboard_host STREQUAL VORT_AGENCY_HOST OR vort_dashboard_host STREQUAL "www.${VORT_AGENCY_HOST}"))
    message(FATAL_ERROR
      "VORT_DASHBOARD_URL must be on the agency host VORT_AGENCY_HOST ('${VORT_AGENCY_HOST}' "
      "or its www. form); got '${VORT_DASHBOARD_URL}'")
  endif()
endif()
# The repository and its key come together or not at all: a source without
# the key would make every `apt-get update` of the customer fail.
if(VORT_APT_URL OR VORT_APT_KEY)
  if(NOT VORT_APT_URL OR NOT VORT_APT_KEY)
    message(FATAL_ERROR "VORT_APT_URL and VORT_APT_KEY go together: set both or neither "
      "(VORT_APT_URL='${VORT_APT_URL}', VORT_APT_KEY='${VORT_APT_KEY}')")
  endif()
  vort_require_secure_url(VORT_APT_URL)
  vort_require_port(VORT_APT_URL)
  # It becomes one line of a deb822 file.
  if(VORT_APT_URL MATCHES "[ \t\n]")
    message(FATAL_ERROR "VORT_APT_URL must not contain spaces or line breaks: '${VORT_APT_URL}'")
  endif()
endif()

if(NOT VORT_AGENCY_HOST MATCHES "^[a-z0-9.-]+$" OR VORT_AGENCY_HOST MATCHES "^www\\.")
  message(FATAL_ERROR "VORT_AGENCY_HOST must be a lower-case host name without www.; got '${VORT_AGENCY_HOST}'")
endif()
# The window finds the agency host in each page's URL as the URL standard
# writes it, and grants the commands by it: a host that the standard writes
# otherwise would never be granted them. A host whose last label is a
# number (decimal, or 0x… hexadecimal) is an IPv4 address, written as four
# decimal numbers of 0-255 without leading zeros: 127.1, 0x7f.0.0.1,
# 0177.0.0.1, 2130706433 and 127.0.0.1. are all 127.0.0.1, and a name such
# as vort.example.2 is no host at all.
string(REGEX REPLACE "\\.$" "" vort_host_without_dot "${VORT_AGENCY_HOST}")
string(REGEX MATCH "[^.]*$" vort_host_last_label "${vort_host_without_dot}")
if(vort_host_last_label MATCHES "^([0-9]+|0x[0-9a-f]*)$")
  set(octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])")
  if(NOT VORT_AGENCY_HOST MATCHES "^${octet}\\.${octet}\\.${octet}\\.${octet}$")
    message(FATAL_ERROR "VORT_AGENCY_HOST must be written as the URL standard writes it: a host that ends in "
      "a number is an IPv4 address, four decimal numbers of 0-255 without leading zeros (such as 127.0.0.1); "
      "got '${VORT_AGENCY_HOST}'")
  endif()
endif()
if(NOT VORT_PAYMENT_DOMAIN MATCHES "^[a-z0-9.-]+$")
  message(FATAL_ERROR "VORT_PAYMENT_DOMAIN must be a lower-case host name; got '${VORT_PAYMENT_DOMAIN}'")
endif()
if(VORT_TRUSTED_CERT AND NOT EXISTS "${VORT_TRUSTED_CERT}")
  message(FATAL_ERROR "VORT_TRUSTED_CERT names a file that does not exist: '${VORT_TRUSTED_CERT}'")
endif()

# A C++ string literal for each value; the values contain no quotes or
# backslashes (checked above for hosts, URLs cannot contain a raw quote here).
foreach(setting VORT_DASHBOARD_URL VORT_MCP_URL VORT_INSTALL_SCRIPT_URL VORT_TRUSTED_CERT)
  if("${${setting}}" MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "${setting} must not contain quotes, backslashes or line breaks")
  endif()
endforeach()

set(VORT_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/settings.hpp.in"
  "${VORT_GENERATED_DIR}/kelvara_vort/settings.hpp" @ONLY)
