# A Setup built without the test hooks holds none of their environment
# variables' names: what a release build does not honour it should not even
# mention. The names are every "QV_..." string literal under src/, so a new
# hook is covered without an edit here.
#
#   cmake -DSOURCE_DIR=<source> -DWITHOUT_HOOKS=<copy> -DWITH_HOOKS=<Setup>
#         -DWITH_HOOKS_PLATFORM=<libqv_platform.a> -P no_test_hooks_check.cmake
#
# WITHOUT_HOOKS is Setup's main and layers with every object of a platform
# layer compiled against a qv_build_settings.h that turns the hooks off
# (tests/CMakeLists.txt). That is what a release build makes only while no
# file outside src/platform includes that header, so this is checked first.
# Every name must show in the tests' own Setup or platform library (a platform
# file Setup does not link, such as the volumes, is only in the library): the
# proof that the scan below sees a name where it is.
cmake_minimum_required(VERSION 3.22)

foreach(variable IN ITEMS SOURCE_DIR WITHOUT_HOOKS WITH_HOOKS WITH_HOOKS_PLATFORM)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not given")
  endif()
endforeach()

file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
set(names)
set(outside)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}/src" "${source}")
  file(STRINGS "${source}" lines REGEX "\"QV_[A-Z0-9_]+\"|#include \"qv_build_settings\\.h\"")
  foreach(line IN LISTS lines)
    if(line MATCHES "#include \"qv_build_settings\\.h\"" AND NOT relative MATCHES "^platform/")
      list(APPEND outside "${source}")
    endif()
    string(REGEX MATCHALL "\"QV_[A-Z0-9_]+\"" quoted "${line}")
    foreach(name IN LISTS quoted)
      string(REPLACE "\"" "" name "${name}")
      list(APPEND names "${name}")
    endforeach()
  endforeach()
endforeach()
if(outside)
  list(JOIN outside "\n  " shown)
  message(FATAL_ERROR "Only the platform layer may include qv_build_settings.h; also:\n  ${shown}")
endif()
list(REMOVE_DUPLICATES names)
list(SORT names)
if(NOT names)
  message(FATAL_ERROR "No \"QV_...\" string literal found under ${SOURCE_DIR}/src")
endif()

# The QV_ words among a binary's printable strings.
function(words_of binary out)
  if(NOT EXISTS "${binary}")
    message(FATAL_ERROR "${binary} does not exist")
  endif()
  file(STRINGS "${binary}" strings REGEX "QV_")
  set(words)
  foreach(text IN LISTS strings)
    string(REGEX MATCHALL "QV_[A-Z0-9_]+" found "${text}")
    list(APPEND words ${found})
  endforeach()
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

words_of("${WITH_HOOKS}" with)
words_of("${WITH_HOOKS_PLATFORM}" with_platform)
list(APPEND with ${with_platform})
words_of("${WITHOUT_HOOKS}" without)
set(unseen)
set(left)
foreach(name IN LISTS names)
  if(NOT name IN_LIST with)
    list(APPEND unseen "${name}")
  endif()
  if(name IN_LIST without)
    list(APPEND left "${name}")
  endif()
endforeach()
if(unseen)
  message(FATAL_ERROR "Not found with the test hooks either, so the scan proves nothing: ${unseen}")
endif()
if(left)
  list(JOIN left ", " shown)
  message(FATAL_ERROR "The Setup without the test hooks still holds: ${shown}")
endif()
list(JOIN names ", " shown)
message(STATUS "Absent from the Setup without the test hooks: ${shown}")
