if(TARGET nuntio_provisioning)
  nuntio_add_test(nuntio_provisioning_tests
    LABELS provisioning
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/ProvisioningTestMain.cpp
      ${CMAKE_CURRENT_LIST_DIR}/ProvisioningTestSupport.h
      ${CMAKE_CURRENT_LIST_DIR}/ProvisioningTestSupport.cpp
      ${CMAKE_CURRENT_LIST_DIR}/IniFileTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/ConfigCEFTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/ConsoleLogTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CSVImportTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/JSTest.cpp
    LIBS nuntio_provisioning Qt6::Network)
endif()
