# QR encoding core (standard library only) and the painting component (Qt Gui).
add_library(nuntio_qrcore STATIC
  ${CMAKE_CURRENT_LIST_DIR}/QREncoder.h
  ${CMAKE_CURRENT_LIST_DIR}/QREncoder.cpp)
target_include_directories(nuntio_qrcore PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_features(nuntio_qrcore PUBLIC cxx_std_20)
set_target_properties(nuntio_qrcore PROPERTIES AUTOMOC OFF)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/MQrcode.cpp)
  add_library(nuntio_qrcode STATIC
    ${CMAKE_CURRENT_LIST_DIR}/MQrcode.h
    ${CMAKE_CURRENT_LIST_DIR}/MQrcode.cpp)
  target_link_libraries(nuntio_qrcode PUBLIC nuntio_qrcore Qt6::Gui)
  set_target_properties(nuntio_qrcode PROPERTIES AUTOMOC OFF)
endif()
