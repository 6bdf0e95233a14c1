# nuntio_provisioning: the runtime settings object and its settings file, the console
# log, and the page script provisioning. Qt Core and Network only: no browser.
add_library(nuntio_provisioning STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ExePath.h
  ${CMAKE_CURRENT_LIST_DIR}/ExePath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IniFile.h
  ${CMAKE_CURRENT_LIST_DIR}/IniFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigCEF.h
  ${CMAKE_CURRENT_LIST_DIR}/ConfigCEF.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSVImport.h
  ${CMAKE_CURRENT_LIST_DIR}/CSVImport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UrlIndy.h
  ${CMAKE_CURRENT_LIST_DIR}/UrlIndy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DadosApp.h
  ${CMAKE_CURRENT_LIST_DIR}/DadosApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JS.h
  ${CMAKE_CURRENT_LIST_DIR}/JS.cpp
  ${CMAKE_SOURCE_DIR}/src/engine/ConsoleLog.h
  ${CMAKE_SOURCE_DIR}/src/engine/ConsoleLog.cpp)
target_include_directories(nuntio_provisioning PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(nuntio_provisioning PUBLIC nuntio_vocab Qt6::Core Qt6::Network)
