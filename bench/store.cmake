if(TARGET vantrel_store)
  vantrel_bench(store_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_search_bench.cpp
    DEPS vantrel_store sqlitecpp)
  # The checkpoint of a turn that deletes a folder of 100,000 files, and its rewind.
  vantrel_bench(checkpoints SOURCES ${CMAKE_CURRENT_LIST_DIR}/checkpoints_bench.cpp
    DEPS vantrel_store)
endif()
if(TARGET vantrel_store)
  vantrel_bench(store_commit SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_commit_bench.cpp
    DEPS vantrel_store sqlitecpp)
endif()
