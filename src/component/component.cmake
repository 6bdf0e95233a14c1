# nuntio_component: the messaging component TNuntio (workers, notification center,
# status machine, shutdown window). Needs the console host, hence WebEngine.
if(TARGET nuntio_console AND TARGET nuntio_settings AND TARGET nuntio_provisioning)
  add_library(nuntio_component STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Nuntio.h
    ${CMAKE_CURRENT_LIST_DIR}/Nuntio.cpp)
  target_include_directories(nuntio_component PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(nuntio_component
    PUBLIC nuntio_settings nuntio_console nuntio_provisioning nuntio_model nuntio_vocab Qt6::Widgets)
endif()
