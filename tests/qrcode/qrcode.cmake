# QR encoder tests; the decoder (ZXing-C++) is used by the tests only.
find_package(ZXing REQUIRED)

add_library(nuntio_qrdecode_test STATIC
  ${CMAKE_CURRENT_LIST_DIR}/QRDecode.h
  ${CMAKE_CURRENT_LIST_DIR}/QRDecode.cpp)
target_link_libraries(nuntio_qrdecode_test PUBLIC ZXing::ZXing)
target_compile_definitions(nuntio_qrdecode_test PUBLIC ZX_USE_UTF8)
set_target_properties(nuntio_qrdecode_test PROPERTIES AUTOMOC OFF)

nuntio_add_test(qrcore_test LABELS qrcode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QREncoderTest.cpp
  LIBS nuntio_qrcore nuntio_qrdecode_test)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/MQrcodeTest.cpp)
  nuntio_add_test(qrcode_test LABELS qrcode
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MQrcodeTest.cpp
    LIBS nuntio_qrcode nuntio_qrdecode_test)
endif()
