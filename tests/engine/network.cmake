# The network preferences dialog, the protected password, and a loopback proxy that
# must see the page's requests with the custom header (real Chromium).
nuntio_add_test(nuntio_network_test
  LABELS engine e2e
  TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetWorkTest.cpp
  LIBS nuntio_network Qt6::Test Qt6::WebEngineCore)
