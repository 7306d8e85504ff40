# The page embedded into the executables.
#
# Included: kivrel_embed_page(<target>) makes a static library <target> whose
# FindPageFile() serves the built page. When frontend/package.json exists and
# frontend/node_modules is installed, the build runs `npm run build` in
# frontend/ (giving frontend/dist) and embeds the result; without
# node_modules an already built frontend/dist is embedded; otherwise a small
# placeholder page is.
#
# A failed page build stops the build when KIVREL_PAGE_REQUIRED is ON;
# otherwise it warns loudly and embeds the placeholder (PageIsBuilt() is then
# false), so work on the native side goes on while the page is mid-change.
#
# Script mode (cmake -P): the page build step itself, run under a lock
# because every build directory shares frontend/.
#   -DMODE=build -DFRONTEND=<dir> -DSTAGE=<dir> -DNPM=<npm>  build, then copy dist
#   -DMODE=copy  -DFRONTEND=<dir> -DSTAGE=<dir>              copy dist only
#   -DPLACEHOLDER=<dir> -DREQUIRED=ON|OFF

if(CMAKE_SCRIPT_MODE_FILE)
  set(failure "")
  if(MODE STREQUAL "build")
    execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      set(failure "page build failed (npm run build in ${FRONTEND}): ${rc}")
    endif()
  endif()
  if(NOT failure AND NOT EXISTS ${FRONTEND}/dist/index.html)
    set(failure "page build gave no ${FRONTEND}/dist/index.html")
  endif()
  file(REMOVE_RECURSE ${STAGE})
  if(failure)
    if(REQUIRED)
      message(FATAL_ERROR "${failure}")
    endif()
    message(WARNING "${failure}\n*** Embedding the PLACEHOLDER page instead. ***")
    file(COPY ${PLACEHOLDER}/ DESTINATION ${STAGE})
  else()
    file(COPY ${FRONTEND}/dist/ DESTINATION ${STAGE})
  endif()
  file(TOUCH ${STAGE}.stamp)
  return()
endif()

option(KIVREL_PAGE_BUILD "Run the page build (npm run build) when frontend/ is installed" ON)
option(KIVREL_PAGE_REQUIRED "Fail the build when the page build fails" OFF)

function(kivrel_embed_page target)
  set(frontend ${PROJECT_SOURCE_DIR}/frontend)
  set(placeholder ${CMAKE_CURRENT_SOURCE_DIR}/placeholder)
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/page-dist)
  set(gen_src ${CMAKE_CURRENT_BINARY_DIR}/embedded_page_data.cpp)
  set(lock /tmp/kivrel-npm.lock)

  add_executable(kivrel_embed_gen ${CMAKE_CURRENT_SOURCE_DIR}/gen/embed_gen.cpp)
  target_link_libraries(kivrel_embed_gen PRIVATE kivrel_warnings)

  find_program(KIVREL_NPM npm)
  find_program(KIVREL_FLOCK flock)

  file(GLOB_RECURSE placeholder_files CONFIGURE_DEPENDS ${placeholder}/*)
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${frontend}/dist/*)
  set(mode "")
  if(KIVREL_PAGE_BUILD AND EXISTS ${frontend}/package.json AND EXISTS ${frontend}/node_modules AND KIVREL_NPM)
    set(mode build)
  elseif(EXISTS ${frontend}/dist/index.html)
    set(mode copy)
  endif()

  if(mode)
    if(mode STREQUAL "build")
      file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${frontend}/src/* ${frontend}/public/*)
      foreach(f package.json package-lock.json index.html vite.config.ts vite.config.js tsconfig.json
                tsconfig.app.json tsconfig.node.json)
        if(EXISTS ${frontend}/${f})
          list(APPEND inputs ${frontend}/${f})
        endif()
      endforeach()
    else()
      set(inputs ${dist_files})
    endif()
    set(locker "")
    if(KIVREL_FLOCK)
      set(locker ${KIVREL_FLOCK} ${lock})
    endif()
    add_custom_command(
      OUTPUT ${stage}.stamp
      COMMAND ${locker} ${CMAKE_COMMAND} -DMODE=${mode} -DFRONTEND=${frontend} -DSTAGE=${stage}
              -DNPM=${KIVREL_NPM} -DPLACEHOLDER=${placeholder} -DREQUIRED=${KIVREL_PAGE_REQUIRED} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedPage.cmake
      DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/EmbedPage.cmake ${placeholder_files}
      COMMENT "Building the page (${mode})"
      VERBATIM)
    set(dir ${stage})
    set(stamp ${stage}.stamp)
  else()
    set(stamp ${placeholder_files})
    set(dir ${placeholder})
  endif()

  add_custom_command(
    OUTPUT ${gen_src}
    COMMAND kivrel_embed_gen ${gen_src} ${dir}
    DEPENDS kivrel_embed_gen ${stamp}
    COMMENT "Embedding the page"
    VERBATIM)

  add_library(${target} STATIC ${gen_src})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
