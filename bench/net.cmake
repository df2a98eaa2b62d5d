vantrel_bench(net_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_stream_bench.cpp DEPS vantrel_net)
