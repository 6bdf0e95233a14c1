# Loopback file server for the offline web client (no browser: it also builds in the
# sanitizer configuration).
add_library(nuntio_simserver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SimServer.h
  ${CMAKE_CURRENT_LIST_DIR}/SimServer.cpp)
target_include_directories(nuntio_simserver PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(nuntio_simserver PUBLIC Qt6::Core Qt6::Network)
target_compile_definitions(nuntio_simserver PRIVATE NUNTIO_SIMULATOR_DIR="${NUNTIO_SIMULATOR_DIR}")

# The server and the page script file; no browser, so it also runs in the sanitizer build.
nuntio_add_test(nuntio_simulator_core_test
  LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SimServerTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PageScriptTest.cpp
  LIBS nuntio_simserver Qt6::Network)
if(TARGET nuntio_provisioning)
  target_link_libraries(nuntio_simulator_core_test PRIVATE nuntio_provisioning)
  target_compile_definitions(nuntio_simulator_core_test PRIVATE NUNTIO_HAVE_PROVISIONING)
endif()

if(NUNTIO_WITH_BROWSER)
  # What the browser tests of every area use to read the page and its call record.
  add_library(nuntio_simpage STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SimPage.h
    ${CMAKE_CURRENT_LIST_DIR}/SimPage.cpp)
  target_include_directories(nuntio_simpage PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(nuntio_simpage PUBLIC Qt6::WebEngineCore Qt6::Test)

  nuntio_add_test(nuntio_simulator_test
    LABELS engine e2e
    TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SimulatorTest.cpp
    LIBS nuntio_simserver Qt6::WebEngineCore Qt6::Widgets Qt6::Network Qt6::Test)
  # With the console's vocabulary and intake present, the page is also checked against them.
  if(TARGET nuntio_model AND TARGET nuntio_vocab)
    target_link_libraries(nuntio_simulator_test PRIVATE nuntio_model nuntio_vocab)
    target_compile_definitions(nuntio_simulator_test PRIVATE NUNTIO_HAVE_MODEL)
  endif()
endif()
