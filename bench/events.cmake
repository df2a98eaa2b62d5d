if(TARGET vantrel_shell)
  vantrel_bench(events SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_bench.cpp DEPS vantrel_shell)
endif()
