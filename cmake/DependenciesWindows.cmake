# The Windows (MinGW) build's libraries, prepared by scripts/windows-deps.
# They carry the Linux build's target names, so a module lists its
# dependencies once for both platforms:
#   PkgConfig::SODIUM     the platform's cryptography (BCrypt: random numbers)
#   PkgConfig::LIBSECRET  the platform's secret keeping (DPAPI)
# The script's default folder: its cache, under the recipe it builds.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/windows-deps)
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/windows-deps recipe_line REGEX "^recipe=[0-9]+$" LIMIT_COUNT 1)
string(REPLACE "recipe=" "r" recipe_dir "${recipe_line}")
if(DEFINED ENV{KIVREL_DEPS_CACHE} AND NOT "$ENV{KIVREL_DEPS_CACHE}" STREQUAL "")
  set(deps_cache $ENV{KIVREL_DEPS_CACHE})
else()
  set(deps_cache $ENV{HOME}/.cache/vorminthal-kivrel/windows-deps)
endif()
set(KIVREL_WINDOWS_DEPS "" CACHE PATH "Folder made by scripts/windows-deps (empty: its default cache)")
if(KIVREL_WINDOWS_DEPS)
  set(deps ${KIVREL_WINDOWS_DEPS})
else()
  set(deps ${deps_cache}/${recipe_dir})
endif()
foreach(part include boost sqlite curl)
  if(NOT EXISTS ${deps}/${part}/.done)
    message(FATAL_ERROR "${deps}/${part} is missing: run scripts/windows-deps ${deps}")
  endif()
endforeach()

# <windows.h> without min/max macros and rarely used parts; the C runtime's
# localtime_r and gmtime_r.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${deps}/include)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${deps}/include)

# Beast and Asio, header-only, on Winsock; Windows 10 is the oldest target.
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${deps}/boost)
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

add_library(kivrel_sqlite3 STATIC ${deps}/sqlite/sqlite3.c)
target_include_directories(kivrel_sqlite3 SYSTEM PUBLIC ${deps}/sqlite)
target_compile_definitions(kivrel_sqlite3 PUBLIC SQLITE_THREADSAFE=1 PRIVATE SQLITE_OMIT_LOAD_EXTENSION)
add_library(PkgConfig::SQLITE3 ALIAS kivrel_sqlite3)

add_library(PkgConfig::CURL STATIC IMPORTED)
set_target_properties(PkgConfig::CURL PROPERTIES
  IMPORTED_LOCATION ${deps}/curl/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${deps}/curl/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;secur32;bcrypt;advapi32")

add_library(PkgConfig::SODIUM INTERFACE IMPORTED)
target_link_libraries(PkgConfig::SODIUM INTERFACE bcrypt)
add_library(PkgConfig::LIBSECRET INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBSECRET INTERFACE crypt32)

# The program's resources: icon, version record and the manifest that makes
# narrow calls UTF-8. Link it into every Windows executable.
enable_language(RC)
set(rc_dir ${PROJECT_SOURCE_DIR}/packaging/windows)
configure_file(${rc_dir}/vorminthal-kivrel.rc.in ${CMAKE_BINARY_DIR}/vorminthal-kivrel.rc @ONLY)
add_library(kivrel_windows_resources OBJECT ${CMAKE_BINARY_DIR}/vorminthal-kivrel.rc)
target_include_directories(kivrel_windows_resources PRIVATE ${rc_dir})
set_source_files_properties(${CMAKE_BINARY_DIR}/vorminthal-kivrel.rc PROPERTIES OBJECT_DEPENDS
  "${rc_dir}/vorminthal-kivrel.exe.manifest;${rc_dir}/vorminthal-kivrel.ico")

if(KIVREL_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # The few POSIX calls the suites make, on the wide Windows API.
  add_library(kivrel_test_shim INTERFACE)
  target_compile_options(kivrel_test_shim INTERFACE
    -include ${PROJECT_SOURCE_DIR}/tests/platform/posix_shim_windows.h)
  # Tests run as the program does: same manifest, so the same code page.
  set(KIVREL_TEST_PLATFORM_LIBS kivrel_test_shim kivrel_windows_resources)
endif()
