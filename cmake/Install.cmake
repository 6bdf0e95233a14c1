# The installed form of the project: three shared libraries with their public headers,
# a CMake package (find_package(TNuntio 1.0 CONFIG)) and pkg-config files, the programs,
# and the simulator for trying them offline.
#
#   TNuntio::TNuntio  libtnuntio.so.1         the component (needs Qt WebEngine)
#   TNuntio::QrCode   libtnuntio-qrcode.so.1  the QR Code encoder and symbol painter
#   TNuntio::Pix      libtnuntio-pix.so.1     the PIX payment-code builder
#
# The libraries are made of the same objects as the layers' static libraries, which the
# programs and tests link; only what NUNTIO_EXPORT marks is visible in them.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NUNTIO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/TNuntio)
set(NUNTIO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tnuntio)
set(NUNTIO_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/tnuntio)

# nuntio_shared_library(<target> OUTPUT_NAME <file name> EXPORT_NAME <package name>
#                       LAYERS <static layer>... PUBLIC <usage requirement>...)
function(nuntio_shared_library target)
  cmake_parse_arguments(L "" "OUTPUT_NAME;EXPORT_NAME" "LAYERS;PUBLIC" ${ARGN})
  add_library(${target} SHARED)
  foreach(layer IN LISTS L_LAYERS)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${layer}>)
    # The layer's own dependencies (Qt modules, simdjson, libsodium, ...); its objects are
    # already in, so nothing is taken from its archive.
    target_link_libraries(${target} PRIVATE ${layer})
  endforeach()
  target_link_libraries(${target} PUBLIC ${L_PUBLIC})
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<BUILD_INTERFACE:${NUNTIO_GENERATED_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${L_OUTPUT_NAME}
    EXPORT_NAME ${L_EXPORT_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  add_library(TNuntio::${L_EXPORT_NAME} ALIAS ${target})
endfunction()

nuntio_shared_library(tnuntio_qrcode OUTPUT_NAME tnuntio-qrcode EXPORT_NAME QrCode
  LAYERS nuntio_qrcode PUBLIC Qt6::Gui)
nuntio_shared_library(tnuntio_pix OUTPUT_NAME tnuntio-pix EXPORT_NAME Pix
  LAYERS nuntio_pix PUBLIC Qt6::Core)
set(NUNTIO_LIBRARIES tnuntio_qrcode tnuntio_pix)
if(NUNTIO_WITH_BROWSER)
  # The response classes declare their fields with Boost.Describe (headers only).
  find_package(Boost 1.81 REQUIRED)
  nuntio_shared_library(tnuntio OUTPUT_NAME tnuntio EXPORT_NAME TNuntio
    LAYERS nuntio_base nuntio_provisioning nuntio_model nuntio_settings nuntio_console
           nuntio_component
    PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets Boost::headers)
  list(APPEND NUNTIO_LIBRARIES tnuntio)
endif()

# Public headers: what a host program includes, and nothing it does not need. They
# include each other by relative path, so the same files serve in the tree and
# installed under include/tnuntio/.
set(NUNTIO_PUBLIC_HEADERS_tnuntio_qrcode
  src/Export.h src/QrCode.h
  src/qrcode/QREncoder.h src/qrcode/MQrcode.h)
set(NUNTIO_PUBLIC_HEADERS_tnuntio_pix
  src/Export.h src/Pix.h
  src/pix/PixBuilder.h)
set(NUNTIO_PUBLIC_HEADERS_tnuntio
  src/Export.h src/TNuntio.h
  src/base/Types.h src/base/DialogService.h src/base/NuntioException.h
  src/model/Fields.h src/model/Classes.h
  src/settings/Config.h src/settings/AdjustNumber.h
  src/component/Nuntio.h src/component/NuntioRuntime.h)

foreach(lib IN LISTS NUNTIO_LIBRARIES)
  foreach(header IN LISTS NUNTIO_PUBLIC_HEADERS_${lib})
    get_filename_component(dir ${header} DIRECTORY)
    string(REGEX REPLACE "^src/?" "" dir "${dir}")
    install(FILES ${header} DESTINATION ${NUNTIO_INSTALL_INCLUDEDIR}/${dir} COMPONENT Development)
  endforeach()
endforeach()
install(FILES ${NUNTIO_GENERATED_DIR}/Version.h DESTINATION ${NUNTIO_INSTALL_INCLUDEDIR}
  COMPONENT Development)

install(TARGETS ${NUNTIO_LIBRARIES} EXPORT TNuntioTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
install(EXPORT TNuntioTargets NAMESPACE TNuntio:: DESTINATION ${NUNTIO_INSTALL_CMAKEDIR}
  COMPONENT Development)

configure_package_config_file(cmake/TNuntioConfig.cmake.in
  ${CMAKE_BINARY_DIR}/TNuntioConfig.cmake INSTALL_DESTINATION ${NUNTIO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TNuntioConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TNuntioConfig.cmake ${CMAKE_BINARY_DIR}/TNuntioConfigVersion.cmake
  DESTINATION ${NUNTIO_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config, for builds without CMake. The files find their prefix from where they lie,
# so an installed tree can be moved.
file(RELATIVE_PATH NUNTIO_PC_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" NUNTIO_PC_PREFIX "${NUNTIO_PC_PREFIX}")
foreach(pc IN ITEMS tnuntio tnuntio-qrcode tnuntio-pix)
  string(REPLACE "-" "_" lib ${pc})
  if(NOT lib IN_LIST NUNTIO_LIBRARIES)
    continue()
  endif()
  configure_file(cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endforeach()

# The programs (the gateway finds the bot beside it), and what they look for at run time:
# the decryptor under the name the hosts call, the auto-reply picture, the simulator with its page script.
if(NUNTIO_WITH_BROWSER)
  install(TARGETS tnuntio-demo tnuntio-bot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT Programs)
endif()
install(TARGETS nuntio_decryptfile tnuntio-gateway RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT Programs)
install(FILES src/demo/Img/menu.png DESTINATION ${NUNTIO_INSTALL_DATADIR}/Img COMPONENT Programs)
# The gateway's sample configuration, which its unit's comment copies into the state folder.
install(FILES docs/tnuntio-gateway.ini DESTINATION ${NUNTIO_INSTALL_DATADIR} COMPONENT Programs)
install(DIRECTORY simulator/ DESTINATION ${NUNTIO_INSTALL_DATADIR}/simulator COMPONENT Programs
  FILES_MATCHING
  PATTERN "*.html" PATTERN "*.js" PATTERN "*.css" PATTERN "js.abr" PATTERN "*.enc"
  PATTERN "*.png" PATTERN "*.jpg"
  PATTERN "README.md"
  PATTERN "samples" EXCLUDE PATTERN "make-media" EXCLUDE)
# Its server, which also carries the page's controls (playing the phone over loopback).
install(PROGRAMS simulator/serve DESTINATION ${NUNTIO_INSTALL_DATADIR}/simulator
  COMPONENT Programs)
