# Shared build helpers.

if(NUNTIO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(NUNTIO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NUNTIO_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  if(NUNTIO_WITH_BROWSER)
    message(FATAL_ERROR "NUNTIO_FUZZ needs -DNUNTIO_WITH_BROWSER=OFF")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# The directory the tests find their fixture files in (tests/data is copied there).
set(NUNTIO_TEST_DATA_DIR "${CMAKE_BINARY_DIR}/tests/data")
set(NUNTIO_SIMULATOR_DIR "${CMAKE_SOURCE_DIR}/simulator")

# nuntio_add_test(<name> LABELS <label>... SOURCES <file>... LIBS <target>...
#                 [TIMEOUT <seconds>] [FIXTURES <fixture>...])
# One GoogleTest executable per area; every discovered case carries the labels,
# so `ctest -L qrcode` or `ctest -LE e2e` selects a subsystem. FIXTURES names the
# ctest fixtures (tests that set something up) its cases need.
function(nuntio_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE nuntio_testisolation GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    NUNTIO_TEST_DATA_DIR="${NUNTIO_TEST_DATA_DIR}"
    NUNTIO_SIMULATOR_DIR="${NUNTIO_SIMULATOR_DIR}"
    NUNTIO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    NUNTIO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Labels and environment are lists, which do not survive the discovery
  # script's own argument passing; set them from a second include that runs
  # after discovery, on the list of tests it found.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${props}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS \"${T_LABELS}\" TIMEOUT ${T_TIMEOUT} FIXTURES_REQUIRED \"${T_FIXTURES}\"\n"
    "    ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()
