add_library(kivrel_warnings INTERFACE)
target_compile_options(kivrel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
  $<$<BOOL:${KIVREL_WERROR}>:-Werror>
  # GCC 12 reports false overlaps inside std::string at -O3 (its bug 105329).
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)

# One interface, one file per platform backend, the backend named by its
# mechanism: "_windows" is built only for Windows, "_posix" on any other
# system, "_openssl" where libcurl speaks TLS through OpenSSL (not Windows,
# whose libcurl uses Schannel), and the Linux-only mechanisms below only on Linux.
set(KIVREL_LINUX_MECHANISMS inotify getdents statx getrandom libsecret xdg)
list(JOIN KIVREL_LINUX_MECHANISMS "|" linux_mechanisms)
if(WIN32)
  set(KIVREL_FOREIGN_PLATFORM_REGEX "_(posix|openssl|${linux_mechanisms})[._]")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(KIVREL_FOREIGN_PLATFORM_REGEX "_windows[._]")
else()
  set(KIVREL_FOREIGN_PLATFORM_REGEX "_(windows|${linux_mechanisms})[._]")
endif()

# kivrel_sources(<var>): every .cpp of the calling folder for this platform.
function(kivrel_sources var)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "${KIVREL_FOREIGN_PLATFORM_REGEX}")
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()

# kivrel_module(NAME DEPS ...): a static library kivrel_NAME from every .cpp of
# the calling folder. Includes are rooted at src/ ("config/config.h").
function(kivrel_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  kivrel_sources(srcs)
  add_library(kivrel_${name} STATIC ${srcs} ${ARG_SOURCES})
  target_include_directories(kivrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kivrel_${name} PUBLIC ${ARG_DEPS} PRIVATE kivrel_warnings)
endfunction()

# kivrel_test(NAME DEPS ...): one GoogleTest executable test_NAME from every
# .cpp of the calling folder, registered with CTest under the label NAME.
function(kivrel_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  kivrel_sources(srcs)
  add_executable(test_${name} ${srcs} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock kivrel_warnings
                        ${KIVREL_TEST_PLATFORM_LIBS})
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name} TIMEOUT 300)
endfunction()
