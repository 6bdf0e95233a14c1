# Demo program (issue 9).

nuntio_add_test(demo_bridge_tests
  LABELS demo
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoBridgeTest.cpp
  LIBS nuntio_demo_bridge nuntio_simserver Qt6::Test)
