# Every external library the layers use, found once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# libcrypto and Boost's file system library are linked in statically: the
# programs are short-lived, and as shared libraries they cost each start
# thousands of symbol look-ups and relocations.
set(Boost_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS TRUE)
# A build folder configured before keeps the shared libraries' paths in its
# cache; they are looked up again.
foreach(cached IN ITEMS OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY)
  if(${cached} AND NOT ${cached} MATCHES "\\.a$")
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
