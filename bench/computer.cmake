# The screenshot resampler against stb_image_resize's triangle filter.
vantrel_bench(computer_resample SOURCES ${CMAKE_CURRENT_LIST_DIR}/computer_resample_bench.cpp
  DEPS vantrel_computer stb)
