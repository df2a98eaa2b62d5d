# SSE framing throughput and the assembly of a long model stream.
vantrel_bench(sse_framing SOURCES ${CMAKE_CURRENT_LIST_DIR}/sse_framing_bench.cpp DEPS vantrel_net)
if(TARGET vantrel_native)
  vantrel_bench(engine_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_stream_bench.cpp
    DEPS vantrel_native)
endif()
if(TARGET vantrel_native AND TARGET vantrel_shell)
  vantrel_bench(engine_turn SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_turn_bench.cpp
    DEPS vantrel_native vantrel_shell)
  target_compile_definitions(bench_engine_turn PRIVATE VANTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
