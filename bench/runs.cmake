# A whole agent turn through the real program's headless channel, against the stub.
if(TARGET vantrel AND TARGET vantrel_headless_driver)
  vantrel_bench(headless_turn SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_turn_bench.cpp
    DEPS vantrel_headless_driver vantrel_peers vantrel_store vantrel_core)
  target_compile_definitions(bench_headless_turn PRIVATE VANTREL_BINARY="$<TARGET_FILE:vantrel>")
  add_dependencies(bench_headless_turn vantrel)
endif()
