# Settings of the build. They are compiled into the platform layer through one
# generated header; a release build never reads them from the environment.

set(QV_TEAM_IDENTIFIER "QVDEVTEAM1" CACHE STRING
    "Maker's developer team identifier: ten upper-case letters or digits")
set(QV_INSTALLER_IDENTITY "Developer ID Installer: Quoventa Development (QVDEVTEAM1)" CACHE STRING
    "Common name of the certificate that signs installer-service packages")
set(QV_SIGNING_ANCHOR "" CACHE FILEPATH
    "PEM file of the trusted root certificate for code signatures; empty: a development root is generated into the build folder")
set(QV_SUPPORT_HOST "support.quoventa.example" CACHE STRING
    "Host of the support page the error alert links to")
option(QV_TEST_HOOKS
    "Let the tests, the demo and the benchmarks stand in for the machine and the signing settings through the environment (never for a release build; the tests need it)" OFF)

if(NOT QV_TEAM_IDENTIFIER MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
  message(FATAL_ERROR "QV_TEAM_IDENTIFIER must be exactly ten upper-case letters or digits, not '${QV_TEAM_IDENTIFIER}'")
endif()
if(QV_INSTALLER_IDENTITY STREQUAL "")
  message(FATAL_ERROR "QV_INSTALLER_IDENTITY must not be empty")
endif()
if(NOT QV_SUPPORT_HOST MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "QV_SUPPORT_HOST must be a plain host name, not '${QV_SUPPORT_HOST}'")
endif()

# The development root: a key and a self-signed CA certificate made once per
# build folder. Only the certificate is compiled in; the demo signs with the key.
set(QV_DEV_SIGNING_DIR "${CMAKE_BINARY_DIR}/dev-signing")
if(QV_SIGNING_ANCHOR STREQUAL "")
  set(_anchor "${QV_DEV_SIGNING_DIR}/root.pem")
  if(NOT EXISTS "${_anchor}")
    find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
    file(MAKE_DIRECTORY "${QV_DEV_SIGNING_DIR}")
    execute_process(
      COMMAND "${OPENSSL_EXECUTABLE}" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256
              -nodes -keyout "${QV_DEV_SIGNING_DIR}/root.key" -out "${_anchor}" -days 3650
              -subj "/O=Quoventa Development/CN=Quoventa Development Root CA"
              -addext "basicConstraints=critical,CA:TRUE"
              -addext "keyUsage=critical,keyCertSign,cRLSign"
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "Could not generate the development signing root: ${_err}")
    endif()
  endif()
else()
  set(_anchor "${QV_SIGNING_ANCHOR}")
endif()
if(NOT EXISTS "${_anchor}")
  message(FATAL_ERROR "QV_SIGNING_ANCHOR '${_anchor}' does not exist")
endif()
file(READ "${_anchor}" QV_SIGNING_ANCHOR_PEM)
if(NOT QV_SIGNING_ANCHOR_PEM MATCHES "-----BEGIN CERTIFICATE-----")
  message(FATAL_ERROR "QV_SIGNING_ANCHOR '${_anchor}' is not a PEM certificate")
endif()
set(QV_SIGNING_ANCHOR_FILE "${_anchor}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_anchor}")

if(QV_TEST_HOOKS)
  set(QV_TEST_HOOKS_VALUE 1)
else()
  set(QV_TEST_HOOKS_VALUE 0)
endif()
configure_file(cmake/qv_build_settings.h.in "${CMAKE_BINARY_DIR}/generated/qv_build_settings.h" @ONLY)
