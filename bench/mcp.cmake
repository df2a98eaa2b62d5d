# The MCP client's event-stream reader against parsing the same reply directly.
if(TARGET vantrel_mcp)
  vantrel_bench(mcp_event_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcp_event_stream_bench.cpp
    DEPS vantrel_mcp nlohmann_json::nlohmann_json)
endif()
