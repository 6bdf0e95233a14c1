# Demo program (issue 9).

nuntio_add_test(demo_bridge_tests
  LABELS demo
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoBridgeTest.cpp
  LIBS nuntio_demo_bridge nuntio_simserver Qt6::Test)

if(TARGET nuntio_demo)
  nuntio_add_test(demo_window_tests
    LABELS demo e2e
    TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoWindowTest.cpp
    LIBS nuntio_demo nuntio_simserver nuntio_simpage Qt6::Test Qt6::WebEngineWidgets)
endif()
