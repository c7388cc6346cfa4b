# Every external library the layers use, found once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Boost's file system library is linked in statically: the programs are
# short-lived, and as a shared library it costs each start symbol look-ups and
# relocations.
set(Boost_USE_STATIC_LIBS ON)
# libcrypto is the system's shared library, so the system's OpenSSL security
# updates reach the programs without a rebuild. A copy linked in is for a Setup
# that ships inside an update bundle, and for the benchmark
# (docs/ARCHITECTURE.md, Settings).
option(QV_STATIC_LIBCRYPTO
    "Link libcrypto statically (a Setup shipped inside an update bundle, the benchmark); OFF: the system's shared libcrypto" OFF)
set(OPENSSL_USE_STATIC_LIBS ${QV_STATIC_LIBCRYPTO})
# A build folder configured before with the other kind keeps that library's
# path in its cache; it is looked up again.
foreach(cached IN ITEMS OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY)
  if(${cached} MATCHES "\\.a$")
    set(_static_cached TRUE)
  else()
    set(_static_cached FALSE)
  endif()
  if(${cached} AND ((QV_STATIC_LIBCRYPTO AND NOT _static_cached) OR
                    (NOT QV_STATIC_LIBCRYPTO AND _static_cached)))
    unset(${cached} CACHE)
  endif()
endforeach()
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# GTK is loaded at run time, only when an alert is shown; its headers are
# still needed to compile the alert.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
find_path(RAPIDXML_INCLUDE_DIR NAMES rapidxml.hpp rapidxml/rapidxml.hpp REQUIRED)
find_path(UTFCPP_INCLUDE_DIR NAMES utf8cpp/utf8.h utf8.h REQUIRED)
