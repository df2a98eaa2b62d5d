if(TARGET vantrel_browser)
  vantrel_bench(bridge_requests SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_requests_bench.cpp
    DEPS vantrel_browser nlohmann_json::nlohmann_json)
endif()
