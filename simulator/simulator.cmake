# Loopback file server for the offline web client (no browser: it also builds in the
# sanitizer configuration).
add_library(nuntio_simserver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SimServer.h
  ${CMAKE_CURRENT_LIST_DIR}/SimServer.cpp)
target_include_directories(nuntio_simserver PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(nuntio_simserver PUBLIC Qt6::Core Qt6::Network)
target_compile_definitions(nuntio_simserver PRIVATE NUNTIO_SIMULATOR_DIR="${NUNTIO_SIMULATOR_DIR}")

nuntio_add_test(nuntio_simserver_test
  LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SimServerTest.cpp
  LIBS nuntio_simserver Qt6::Network)

if(NUNTIO_WITH_BROWSER)
  nuntio_add_test(nuntio_simulator_test
    LABELS engine e2e
    TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SimulatorTest.cpp
    LIBS nuntio_simserver Qt6::WebEngineCore Qt6::Widgets Qt6::Network Qt6::Test)
endif()
