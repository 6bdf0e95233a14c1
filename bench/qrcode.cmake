# QR encode-and-paint benchmark; libqrencode is the baseline and is linked here only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
add_executable(qrcode_bench ${CMAKE_CURRENT_LIST_DIR}/QRCodeBench.cpp)
target_link_libraries(qrcode_bench PRIVATE nuntio_qrcode benchmark::benchmark PkgConfig::QRENCODE)
set_target_properties(qrcode_bench PROPERTIES AUTOMOC OFF)
