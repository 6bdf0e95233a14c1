if(TARGET nuntio_component)
  # The component without a browser: no console is ever created here.
  nuntio_add_test(nuntio_component_tests
    LABELS component
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/ComponentTestMain.cpp
      ${CMAKE_CURRENT_LIST_DIR}/ComponentTestSupport.h
      ${CMAKE_CURRENT_LIST_DIR}/NuntioTest.cpp
    LIBS nuntio_component Qt6::Test)

  # Whole sessions against the simulator in a real Chromium.
  if(TARGET nuntio_simserver)
    nuntio_add_test(nuntio_component_e2e_tests
      LABELS component e2e
      TIMEOUT 300
      SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ComponentTestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ComponentTestSupport.h
        ${CMAKE_CURRENT_LIST_DIR}/NuntioSessionTest.cpp
      LIBS nuntio_component nuntio_simserver nuntio_simpage Qt6::Test)
  endif()
endif()
