# Console host timings against the offline web client in a real Chromium.
if(TARGET nuntio_simserver)
  add_executable(nuntio_console_bench ${CMAKE_CURRENT_LIST_DIR}/ConsoleBench.cpp)
  target_link_libraries(nuntio_console_bench PRIVATE nuntio_console nuntio_simserver Qt6::Test benchmark::benchmark)
endif()
