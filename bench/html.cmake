# HTML to text and the result-page scanners on plain and hostile 2 MiB pages.
if(TARGET vantrel_tools)
  vantrel_bench(html SOURCES ${CMAKE_CURRENT_LIST_DIR}/html_bench.cpp DEPS vantrel_tools)
endif()
