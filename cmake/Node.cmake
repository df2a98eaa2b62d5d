# The Node.js that the front end's build and the tests run with: scripts/find-node picks the
# machine's node when the front end's tools support it, else the pinned one that
# scripts/install-deps brings into .cache/ of the checkout. Without either, the configure stops
# with what is needed and what was found.
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/find-node
  OUTPUT_VARIABLE VANTREL_NODE ERROR_VARIABLE why RESULT_VARIABLE rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${why}")
endif()
message(STATUS "Node.js: ${VANTREL_NODE}")

# A brought node is not on the PATH, and npm's scripts, vitest's launcher and the coding CLIs'
# launchers start `node` through it: its folder goes first on the PATH of the front end's
# build (VANTREL_NODE_PATH) and of every test that ctest runs from this build folder.
# The checkout's path is compared as text: it may hold characters that a regular expression
# reads as its own (a folder named "c++").
set(VANTREL_NODE_PATH "")
string(FIND "${VANTREL_NODE}" "${CMAKE_SOURCE_DIR}/.cache/" at)
if(at EQUAL 0)
  get_filename_component(VANTREL_NODE_PATH ${VANTREL_NODE} DIRECTORY)
  file(WRITE ${CMAKE_BINARY_DIR}/node-path.cmake
    "# Written by cmake/Node.cmake: the brought Node.js first on the tests' PATH.\n"
    "set(ENV{PATH} \"${VANTREL_NODE_PATH}:\$ENV{PATH}\")\n")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_BINARY_DIR}/node-path.cmake)
endif()
