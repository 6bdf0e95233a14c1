if(TARGET nuntio_component AND TARGET nuntio_simserver)
  add_executable(nuntio_component_bench ${CMAKE_CURRENT_LIST_DIR}/ComponentBench.cpp)
  target_link_libraries(nuntio_component_bench PRIVATE
    nuntio_component nuntio_simserver Qt6::Test benchmark::benchmark)
  target_compile_definitions(nuntio_component_bench PRIVATE NUNTIO_SIMULATOR_DIR="${NUNTIO_SIMULATOR_DIR}")
endif()
