# The foreground shell tool reading a large output, against the same producer writing to
# /dev/null.
if(TARGET vantrel_tools)
  vantrel_bench(shell_tool SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp
    DEPS vantrel_tools nlohmann_json::nlohmann_json)
endif()
