# nuntio_pix: the static PIX payment code (BR Code text and CRC). Qt Core only.
add_library(nuntio_pix STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PixBuilder.h
  ${CMAKE_CURRENT_LIST_DIR}/PixBuilder.cpp)
target_include_directories(nuntio_pix PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(nuntio_pix PUBLIC Qt6::Core)
