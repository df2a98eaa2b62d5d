# Reading a coding CLI's output: lines through a pipe into the Claude Code stream reader.
if(TARGET vantrel_cli)
  vantrel_bench(cli_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_lines_bench.cpp DEPS vantrel_cli)
endif()
