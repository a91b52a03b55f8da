# The embedded front end: npm builds frontend/ into the build tree, tools/embed_assets compresses
# the result into a generated source, and the object library `velquist_assets` carries that table
# into the executable and the tests. Without it (VELQUIST_WITH_FRONTEND=OFF, or no npm) nothing
# defines the table; src/shell/assets.cpp refers to it weakly and serves an empty set.
#
# The same file runs in script mode for the npm steps (one place for the lock and the stamp):
#   cmake -DVQ_STEP=ci|build -DVQ_NPM=<npm> -DVQ_FRONTEND_DIR=<dir> [-DVQ_DIST_DIR=<dir>] -P frontend.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  # Builds of several trees and the test script share frontend/node_modules: one at a time.
  file(LOCK "${VQ_FRONTEND_DIR}/.velquist-npm.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
  if(NOT locked EQUAL 0)
    message(FATAL_ERROR "[frontend] could not lock ${VQ_FRONTEND_DIR}: ${locked}")
  endif()

  # The stamp lives inside node_modules, so a deleted node_modules also means "install again".
  set(lock_file "${VQ_FRONTEND_DIR}/package-lock.json")
  set(ci_stamp "${VQ_FRONTEND_DIR}/node_modules/.velquist-npm-ci.stamp")
  if(NOT EXISTS "${ci_stamp}" OR "${lock_file}" IS_NEWER_THAN "${ci_stamp}")
    message(STATUS "[frontend] npm ci")
    execute_process(
      COMMAND "${VQ_NPM}" ci --no-audit --no-fund --loglevel=error
      WORKING_DIRECTORY "${VQ_FRONTEND_DIR}"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "[frontend] npm ci failed (${rc})")
    endif()
    file(TOUCH "${ci_stamp}")
  endif()

  if(VQ_STEP STREQUAL "build")
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env "VELQUIST_DIST_DIR=${VQ_DIST_DIR}" CI=true
              "${VQ_NPM}" run build --silent
      WORKING_DIRECTORY "${VQ_FRONTEND_DIR}"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "[frontend] npm run build failed (${rc})")
    endif()
  endif()
  return()
endif()

# The embedding tool runs on the build machine; the asset tests use it even without the front end.
add_executable(velquist_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(velquist_embed_assets PRIVATE ${VELQUIST_WARNINGS})
target_link_libraries(velquist_embed_assets PRIVATE PkgConfig::BROTLI)

if(NOT VELQUIST_WITH_FRONTEND)
  return()
endif()
find_program(VELQUIST_NPM npm)
if(NOT VELQUIST_NPM)
  message(WARNING "npm not found: this build embeds no front end")
  return()
endif()

set(VELQUIST_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(VELQUIST_DIST_DIR ${CMAKE_BINARY_DIR}/frontend/dist)
set(dist_stamp ${CMAKE_BINARY_DIR}/frontend/dist.stamp)
set(generated ${CMAKE_BINARY_DIR}/frontend/embedded_assets.cpp)

file(GLOB_RECURSE frontend_inputs CONFIGURE_DEPENDS
  ${VELQUIST_FRONTEND_DIR}/src/*
  ${VELQUIST_FRONTEND_DIR}/public/*)
list(APPEND frontend_inputs
  ${VELQUIST_FRONTEND_DIR}/index.html
  ${VELQUIST_FRONTEND_DIR}/package.json
  ${VELQUIST_FRONTEND_DIR}/package-lock.json
  ${VELQUIST_FRONTEND_DIR}/vite.config.ts
  ${VELQUIST_FRONTEND_DIR}/tsconfig.json)

add_custom_command(
  OUTPUT ${dist_stamp}
  COMMAND ${CMAKE_COMMAND} -DVQ_STEP=build -DVQ_NPM=${VELQUIST_NPM} -DVQ_FRONTEND_DIR=${VELQUIST_FRONTEND_DIR}
          -DVQ_DIST_DIR=${VELQUIST_DIST_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
  COMMAND ${CMAKE_COMMAND} -E touch ${dist_stamp}
  DEPENDS ${frontend_inputs} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Building the front end (npm)"
  VERBATIM)

add_custom_command(
  OUTPUT ${generated}
  COMMAND velquist_embed_assets ${VELQUIST_DIST_DIR} ${generated}
  DEPENDS velquist_embed_assets ${dist_stamp}
  COMMENT "Embedding the front end"
  VERBATIM)

# An object library, not a static one: nothing refers to the table strongly, so an archive member
# holding it would never be pulled into the link.
add_library(velquist_assets OBJECT ${generated})
target_include_directories(velquist_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
