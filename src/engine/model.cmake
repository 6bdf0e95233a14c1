# nuntio_model: the response model, the one JSON mapper and the console intake with
# its dispatch. Qt Core + Gui (QImage for the login QR code); no browser.
find_package(simdjson REQUIRED)
find_package(Boost 1.81 REQUIRED)

add_library(nuntio_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/JsonMapper.h
  ${CMAKE_CURRENT_LIST_DIR}/JsonMapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Classes.h
  ${CMAKE_CURRENT_LIST_DIR}/Classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleIntake.h
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleIntake.cpp)
target_include_directories(nuntio_model PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(nuntio_model
  PUBLIC nuntio_vocab nuntio_provisioning Qt6::Core Qt6::Gui Boost::headers
  PRIVATE simdjson::simdjson)
