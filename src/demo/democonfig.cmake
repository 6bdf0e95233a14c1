# nuntio_democonfig: the demo's settings file "Tnuntio.cfg". Qt Core only.
add_library(nuntio_democonfig STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ConfigFile.h
  ${CMAKE_CURRENT_LIST_DIR}/ConfigFile.cpp)
target_include_directories(nuntio_democonfig PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(nuntio_democonfig PUBLIC Qt6::Core nuntio_vocab)
