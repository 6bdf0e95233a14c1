nuntio_add_test(nuntio_democonfig_tests
  LABELS demo
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConfigFileTest.cpp
  LIBS nuntio_democonfig)
