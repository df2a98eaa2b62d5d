if(TARGET vantrel_store)
  vantrel_bench(store_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_search_bench.cpp
    DEPS vantrel_store sqlitecpp)
endif()
if(TARGET vantrel_store)
  vantrel_bench(store_commit SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_commit_bench.cpp
    DEPS vantrel_store sqlitecpp)
endif()
