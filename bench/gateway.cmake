vantrel_bench(split_message SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/split_message_bench.cpp
  DEPS vantrel_gateway)
