# The chat-list line from text to TChatList against simdjson's DOM on the same text.
find_package(simdjson REQUIRED)
add_executable(nuntio_model_bench ${CMAKE_CURRENT_LIST_DIR}/ModelBench.cpp)
target_link_libraries(nuntio_model_bench PRIVATE nuntio_model simdjson::simdjson benchmark::benchmark)
