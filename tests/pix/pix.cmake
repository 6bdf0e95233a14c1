nuntio_add_test(nuntio_pix_tests
  LABELS pix
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PixBuilderTest.cpp
  LIBS nuntio_pix)
