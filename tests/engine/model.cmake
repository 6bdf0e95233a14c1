nuntio_add_test(nuntio_model_tests
  LABELS engine
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ModelTestSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/ModelTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConsoleIntakeTest.cpp
  LIBS nuntio_model)
