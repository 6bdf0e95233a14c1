if(TARGET nuntio_settings)
  nuntio_add_test(nuntio_settings_tests
    LABELS component
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/AdjustNumberTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/ConfigTest.cpp
    LIBS nuntio_settings Qt6::Core)
endif()
