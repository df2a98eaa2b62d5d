# Cold start of `vantrel --headless` to the first answered command.
if(TARGET vantrel)
  vantrel_bench(shell_cold_start SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_cold_start_bench.cpp
    DEPS PkgConfig::HTTPLIB nlohmann_json::nlohmann_json)
  target_compile_definitions(bench_shell_cold_start PRIVATE
    VANTREL_BINARY="$<TARGET_FILE:vantrel>")
  add_dependencies(bench_shell_cold_start vantrel)
endif()

# SIGTERM to exit in four states against the start in the same run, and the footprint at
# rest (threads by name, resident memory).
if(TARGET vantrel AND TARGET vantrel_headless_driver)
  vantrel_bench(shell_exit SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_exit_bench.cpp
    DEPS vantrel_headless_driver vantrel_peers vantrel_store vantrel_core sqlitecpp
         PkgConfig::HTTPLIB nlohmann_json::nlohmann_json)
  target_compile_definitions(bench_shell_exit PRIVATE VANTREL_BINARY="$<TARGET_FILE:vantrel>")
  add_dependencies(bench_shell_exit vantrel)
endif()

# The headless channel under load: kept-alive clients, open event streams and slow heads;
# the p50/p99 of a command and the program's resident memory.
if(TARGET vantrel AND TARGET vantrel_headless_driver)
  vantrel_bench(headless_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_load_bench.cpp
    DEPS vantrel_headless_driver nlohmann_json::nlohmann_json)
  target_compile_definitions(bench_headless_load PRIVATE VANTREL_BINARY="$<TARGET_FILE:vantrel>")
  add_dependencies(bench_headless_load vantrel)
endif()

# Commands of one client beside another's file work: app_info while media_read reads 25 MiB
# back to back, beside app_info alone; and app_info beside whole uploads of 50 MB at once,
# with the peak resident memory.
if(TARGET vantrel AND TARGET vantrel_headless_driver)
  vantrel_bench(headless_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_files_bench.cpp
    DEPS vantrel_headless_driver nlohmann_json::nlohmann_json)
  target_compile_definitions(bench_headless_files PRIVATE VANTREL_BINARY="$<TARGET_FILE:vantrel>")
  add_dependencies(bench_headless_files vantrel)
endif()

# A slow event reader beside a fast emitter for 60 s: the command round trip of a normal page
# beside them, the events it got, and the program's resident memory.
if(TARGET vantrel AND TARGET vantrel_headless_driver)
  vantrel_bench(headless_slow_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_slow_reader_bench.cpp
    DEPS vantrel_headless_driver nlohmann_json::nlohmann_json)
  target_compile_definitions(bench_headless_slow_reader PRIVATE VANTREL_BINARY="$<TARGET_FILE:vantrel>")
  add_dependencies(bench_headless_slow_reader vantrel)
endif()

# Media previews at once: the peak resident memory, threads and app_info wait of 24
# concurrent 25 MiB media_read calls beside those of one, and of 24 and 48 taken slowly by curl.
if(TARGET vantrel AND TARGET vantrel_headless_driver)
  vantrel_bench(headless_media SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_media_bench.cpp
    DEPS vantrel_headless_driver nlohmann_json::nlohmann_json)
  target_compile_definitions(bench_headless_media PRIVATE VANTREL_BINARY="$<TARGET_FILE:vantrel>")
  add_dependencies(bench_headless_media vantrel)
endif()
