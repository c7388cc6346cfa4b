# One static library per layer, each linked only to the layers below it:
#   qv_platform  <  zrt_core  <  zrt_system  <  qv_logging  <  qv_launcher  <  Setup
# Sources are picked up by folder (and, inside the shared utility folders, by
# file name), so a new source file needs no edit here.

# Every program of the system is short-lived, so its start counts: link only
# the libraries a binary really calls (--as-needed), and keep symbols hidden so
# nothing is exported or bound through the dynamic symbol table needlessly.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
add_link_options(LINKER:--as-needed LINKER:-O1)

set(QV_SRC "${CMAKE_SOURCE_DIR}/src")
set(QV_ZRT "${QV_SRC}/common/source/zrt_utils")

# Utility sources that belong to the core layer (status codes, log channel,
# strings, versions, JSON) and those that belong to the launcher (alert and
# localized strings), matched on the file name.
set(QV_CORE_SOURCE_REGEX "/(zrt_status|log_utils_xplat|string_utils|version_utils|json_utils)[^/]*\\.cpp$")
set(QV_LAUNCHER_SOURCE_REGEX "/(dialog_box_utils|localized_string_utils)[^/]*\\.cpp$")

file(GLOB_RECURSE qv_utility_sources CONFIGURE_DEPENDS
     "${QV_ZRT}/xplat/*.cpp" "${QV_ZRT}/macos/*.cpp" "${QV_ZRT}/macos_linux/*.cpp")
# A layer whose sources have not been written yet is an interface library, so
# everything above it still links.
function(qv_add_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

set(qv_core_sources)
set(qv_system_sources)
set(qv_launcher_utility_sources)
foreach(f IN LISTS qv_utility_sources)
  if(f MATCHES "${QV_CORE_SOURCE_REGEX}")
    list(APPEND qv_core_sources "${f}")
  elseif(f MATCHES "${QV_LAUNCHER_SOURCE_REGEX}")
    list(APPEND qv_launcher_utility_sources "${f}")
  else()
    list(APPEND qv_system_sources "${f}")
  endif()
endforeach()

# --- Platform layer: the Linux stand-ins for the macOS interfaces. ----------
file(GLOB qv_platform_sources CONFIGURE_DEPENDS "${QV_SRC}/platform/*.cpp")
# The platform layer as a library of `kind`, compiled against the
# qv_build_settings.h in `settings_folder` (the tests build a second copy
# against one without the test hooks).
function(qv_add_platform name kind settings_folder)
  add_library(${name} ${kind} ${qv_platform_sources})
  target_include_directories(${name} PUBLIC "${QV_SRC}" "${settings_folder}")
  target_include_directories(${name} SYSTEM PUBLIC
    "${RAPIDJSON_INCLUDE_DIR}" "${RAPIDXML_INCLUDE_DIR}" "${UTFCPP_INCLUDE_DIR}")
  target_link_libraries(${name}
    PUBLIC Boost::headers Boost::filesystem Boost::system Threads::Threads
    PRIVATE OpenSSL::Crypto PkgConfig::PLIST ${CMAKE_DL_LIBS})
  # The alert and the console user compile against GTK's and sd-login's headers
  # but load the libraries at run time, only when they are needed.
  target_include_directories(${name} SYSTEM PRIVATE ${GTK3_INCLUDE_DIRS} ${SYSTEMD_INCLUDE_DIRS})
  target_compile_options(${name} PRIVATE ${GTK3_CFLAGS_OTHER})
endfunction()
qv_add_platform(qv_platform STATIC "${CMAKE_BINARY_DIR}/generated")

# --- Subsystem 1: core utilities. -------------------------------------------
file(GLOB qv_xml2json_sources CONFIGURE_DEPENDS "${QV_SRC}/common/xml2json/*.cpp")
qv_add_layer(zrt_core SOURCES ${qv_core_sources} ${qv_xml2json_sources}
             DEPS qv_platform PkgConfig::JSONCPP)

# --- Subsystem 2: system utilities, secure settings, trust level. -----------
file(GLOB qv_settings_sources CONFIGURE_DEPENDS
     "${QV_SRC}/secure_settings/*.cpp" "${QV_SRC}/trust_manager/*.cpp")
qv_add_layer(zrt_system SOURCES ${qv_system_sources} ${qv_settings_sources} DEPS zrt_core)

# --- Subsystem 3: application logging. --------------------------------------
file(GLOB_RECURSE qv_logging_sources CONFIGURE_DEPENDS
     "${QV_SRC}/logging/*.cpp" "${QV_SRC}/common/source/xplat/*.cpp")
qv_add_layer(qv_logging SOURCES ${qv_logging_sources} DEPS zrt_system PkgConfig::LOG4CPLUS)

# --- Subsystem 4: the launcher. ---------------------------------------------
file(GLOB qv_launcher_sources CONFIGURE_DEPENDS "${QV_SRC}/launcher_app/*.cpp")
list(FILTER qv_launcher_sources EXCLUDE REGEX "/main\\.cpp$")
qv_add_layer(qv_launcher SOURCES ${qv_launcher_sources} ${qv_launcher_utility_sources}
             DEPS qv_logging)
if(EXISTS "${QV_SRC}/launcher_app/main.cpp")
  add_executable(Setup "${QV_SRC}/launcher_app/main.cpp")
  target_link_libraries(Setup PRIVATE qv_launcher)
endif()

# --- Our own tools (fixture signer and the like). ---------------------------
file(GLOB qv_tool_dirs CONFIGURE_DEPENDS LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/tools/*")
foreach(d IN LISTS qv_tool_dirs)
  if(EXISTS "${d}/CMakeLists.txt")
    add_subdirectory("${d}")
  endif()
endforeach()
