# Browser console host: the console window with its WebEngine browser, the login QR
# window and the console's command operations.
add_library(nuntio_console STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Console.h
  ${CMAKE_CURRENT_LIST_DIR}/Console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrmQRCode.h
  ${CMAKE_CURRENT_LIST_DIR}/FrmQRCode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.qrc)
set_target_properties(nuntio_console PROPERTIES AUTORCC ON)
target_include_directories(nuntio_console PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(nuntio_console
  PUBLIC nuntio_model nuntio_vocab nuntio_provisioning Qt6::Widgets Qt6::WebEngineWidgets Qt6::WebEngineCore)
