# nuntio_vocab: the engine's vocabulary, text helpers, dialog service interface, the
# exception type and the message catalogue. Qt Core only.
add_library(nuntio_vocab STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Constant.h
  ${CMAKE_CURRENT_LIST_DIR}/Constant.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Diversos.h
  ${CMAKE_CURRENT_LIST_DIR}/Diversos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DialogService.h
  ${CMAKE_CURRENT_LIST_DIR}/DialogService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NuntioException.h
  ${CMAKE_CURRENT_LIST_DIR}/NuntioException.cpp
  ${CMAKE_SOURCE_DIR}/src/component/Languages.h
  ${CMAKE_SOURCE_DIR}/src/component/Languages.cpp)
target_include_directories(nuntio_vocab PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(nuntio_vocab PUBLIC Qt6::Core)

# The QMessageBox implementation of the dialog service, installed by windowed programs.
add_library(nuntio_dialogs_widgets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DialogServiceWidgets.h
  ${CMAKE_CURRENT_LIST_DIR}/DialogServiceWidgets.cpp)
target_link_libraries(nuntio_dialogs_widgets PUBLIC nuntio_vocab Qt6::Widgets)
