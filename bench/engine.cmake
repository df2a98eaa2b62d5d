# SSE framing throughput and the assembly of a long model stream.
vantrel_bench(sse_framing SOURCES ${CMAKE_CURRENT_LIST_DIR}/sse_framing_bench.cpp DEPS vantrel_net)
if(TARGET vantrel_engine)
  vantrel_bench(engine_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_stream_bench.cpp
    DEPS vantrel_engine)
endif()
