# The PIX tab: its widgets alone (fields, filters, generation, files, clipboard), and
# the send buttons of the whole window against the simulated web client in Chromium.
if(TARGET nuntio_pixtab AND TARGET nuntio_qrdecode_test)
  nuntio_add_test(pixtab_tests
    LABELS demo
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PixTabTest.cpp
    LIBS nuntio_pixtab nuntio_pix nuntio_qrdecode_test Qt6::Test)
  nuntio_add_test(pixtab_send_tests
    LABELS demo e2e
    TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PixTabSendTest.cpp
    LIBS nuntio_pixtab nuntio_qrdecode_test nuntio_simserver nuntio_simpage Qt6::Test Qt6::WebEngineWidgets)
endif()
