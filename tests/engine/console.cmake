# The console host in a real Chromium against the offline web client (served on
# 127.0.0.1), plus the QR window and the console's refusals.
nuntio_add_test(nuntio_console_test
  LABELS engine e2e
  TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConsoleTest.cpp
  LIBS nuntio_console nuntio_simserver Qt6::Test)
