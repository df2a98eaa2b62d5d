# The screenshot resampler against stb_image_resize's triangle filter.
vantrel_bench(computer_resample SOURCES ${CMAKE_CURRENT_LIST_DIR}/computer_resample_bench.cpp
  DEPS vantrel_computer stb)
# The password-field check with a cached focus against one bare AT-SPI GetState.
vantrel_bench(computer_password SOURCES ${CMAKE_CURRENT_LIST_DIR}/computer_password_bench.cpp
  DEPS vantrel_platform)
