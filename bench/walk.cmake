# The file tools' walker and grep beside ripgrep on the same generated tree.
if(TARGET vantrel_tools)
  vantrel_bench(walk SOURCES ${CMAKE_CURRENT_LIST_DIR}/walk_bench.cpp DEPS vantrel_tools)
endif()
