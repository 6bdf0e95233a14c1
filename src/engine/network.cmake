# Network preferences of the console's browser: the dialog, applying and recording the
# "Config NetWork" section, and the protected proxy password.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NUNTIO_SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(nuntio_network STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FrmConfigNetWork.h
  ${CMAKE_CURRENT_LIST_DIR}/FrmConfigNetWork.cpp)
target_include_directories(nuntio_network PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(nuntio_network
  PUBLIC nuntio_console nuntio_vocab nuntio_provisioning Qt6::Widgets Qt6::Network Qt6::WebEngineCore
  PRIVATE PkgConfig::NUNTIO_SODIUM)
