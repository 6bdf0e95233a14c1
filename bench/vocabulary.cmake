add_executable(nuntio_vocab_bench ${CMAKE_CURRENT_LIST_DIR}/FillTemplateBench.cpp)
target_link_libraries(nuntio_vocab_bench PRIVATE nuntio_vocab benchmark::benchmark)
