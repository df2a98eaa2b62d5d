# Embedding a front-end build folder into the program.
#
# vantrel_embed_assets(<target> DIST <dir> FUNCTION <name> [DEPENDS ...])
#   Makes static library <target> defining vantrel::shell::embedded::<name>(), the asset
#   table of every file under <dir> (brotli streams, exact paths, per-page hash lists).
# vantrel_ui_dist(<out-dir> <stamp-var>)
#   Runs the front end's `npm run build` into <out-dir> (npm ci first when ui/node_modules is
#   missing) with the Node.js of cmake/Node.cmake; sets <stamp-var> to the file that marks a
#   finished build.

function(vantrel_embed_tool)
  if(NOT TARGET vantrel_embed)
    add_executable(vantrel_embed ${CMAKE_SOURCE_DIR}/src/shell/embed_tool/main.cpp)
    target_include_directories(vantrel_embed PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(vantrel_embed PRIVATE vantrel_util PkgConfig::BROTLI)
  endif()
endfunction()

function(vantrel_embed_assets target)
  cmake_parse_arguments(ARG "" "DIST;FUNCTION" "DEPENDS" ${ARGN})
  vantrel_embed_tool()
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  set(out_bin ${CMAKE_CURRENT_BINARY_DIR}/${target}.bin)
  set(dist_files)
  if(NOT ARG_DEPENDS)
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${ARG_DIST}/*)
  endif()
  add_custom_command(
    OUTPUT ${out_cpp} ${out_bin}
    COMMAND vantrel_embed ${ARG_DIST} ${out_cpp} ${out_bin} ${ARG_FUNCTION}
    DEPENDS vantrel_embed ${dist_files} ${ARG_DEPENDS}
    COMMENT "Embedding ${ARG_DIST}"
    VERBATIM)
  set_source_files_properties(${out_cpp} PROPERTIES OBJECT_DEPENDS ${out_bin})
  add_library(${target} STATIC ${out_cpp})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()

set(VANTREL_UI_BUILD_SCRIPT [=[
# Runs the front end's build into OUT (cmake -DUI= -DOUT= -DSTAMP= [-DNODE_PATH=] -P <this>);
# NODE_PATH, the folder of a brought Node.js, goes first on the PATH of npm and its scripts.
if(NODE_PATH)
  set(ENV{PATH} "${NODE_PATH}:$ENV{PATH}")
endif()
find_program(NPM npm REQUIRED)
if(NOT EXISTS ${UI}/node_modules)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT} --emptyOutDir
                WORKING_DIRECTORY ${UI} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end build failed in ${UI}")
endif()
file(TOUCH ${STAMP})
]=])

function(vantrel_ui_dist out_dir stamp_var)
  set(ui ${CMAKE_SOURCE_DIR}/ui)
  set(script ${CMAKE_BINARY_DIR}/vantrel-ui-build.cmake)
  file(WRITE ${script} "${VANTREL_UI_BUILD_SCRIPT}")
  file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
    ${ui}/src/* ${ui}/public/* ${ui}/index.html ${ui}/package.json ${ui}/package-lock.json
    ${ui}/vite.config.* ${ui}/tsconfig*.json)
  set(stamp ${out_dir}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DUI=${ui} -DOUT=${out_dir} -DSTAMP=${stamp}
            -DNODE_PATH=${VANTREL_NODE_PATH} -P ${script}
    DEPENDS ${ui_inputs} ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake
    COMMENT "Building the front end"
    VERBATIM)
  set(${stamp_var} ${stamp} PARENT_SCOPE)
endfunction()
