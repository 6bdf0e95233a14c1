# nuntio_settings: the component's number normalizer and settings. Browser-free;
# it waits for the response model, which declares TTypeNumber and TNotificationCenter.
if(TARGET nuntio_model)
  add_library(nuntio_settings STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AdjustNumber.h
    ${CMAKE_CURRENT_LIST_DIR}/AdjustNumber.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Config.h
    ${CMAKE_CURRENT_LIST_DIR}/Config.cpp)
  target_include_directories(nuntio_settings PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(nuntio_settings PUBLIC nuntio_vocab nuntio_model Qt6::Core)
endif()
