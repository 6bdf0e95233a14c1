# The demo's PIX tab: the "Pix" page and its copy on the first page of the main window.
if(TARGET nuntio_demo)
  add_library(nuntio_pixtab STATIC
    ${CMAKE_CURRENT_LIST_DIR}/PixTab.h
    ${CMAKE_CURRENT_LIST_DIR}/PixTab.cpp)
  target_include_directories(nuntio_pixtab PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(nuntio_pixtab
    PUBLIC nuntio_demo Qt6::Widgets
    PRIVATE nuntio_pix nuntio_qrcode nuntio_democonfig nuntio_provisioning)
endif()
