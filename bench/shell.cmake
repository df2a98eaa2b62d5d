# Cold start of `vantrel --headless` to the first answered command.
if(TARGET vantrel)
  vantrel_bench(shell_cold_start SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_cold_start_bench.cpp
    DEPS PkgConfig::HTTPLIB nlohmann_json::nlohmann_json)
  target_compile_definitions(bench_shell_cold_start PRIVATE
    VANTREL_BINARY="$<TARGET_FILE:vantrel>")
  add_dependencies(bench_shell_cold_start vantrel)
endif()
