# Debian packages of the installed form, made by CPack from the install components:
#
#   libtnuntio1     Runtime      the three shared libraries
#   libtnuntio-dev  Development  the public headers, the CMake package, the pkg-config
#                                files and the .so links
#   tnuntio         Programs     tnuntio-bot, tnuntio-demo, tnuntio-gateway,
#                                decryptFile.dll, the shared data (the simulator, the
#                                gateway's sample configuration) and the bot's and the
#                                gateway's systemd units
#
#   cd build && cpack -G DEB      (the packages land in the build folder)
#
# The version is the project's; the packages install under /usr. The copyright and
# changelog files every Debian package carries are installed for the packages only
# (EXCLUDE_FROM_ALL: a plain `cmake --install` leaves them out).

set(NUNTIO_PACKAGE_MAINTAINER "TNuntio maintainers <maintainers@tnuntio.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")

# The bot's and the gateway's systemd units, for a system installation: systemd reads
# lib/systemd/system below /usr and /usr/local, never below a multiarch library folder.
# The units in docs/ start the programs where the README's server recipes copy them;
# the installed ones start the installed programs, whose prefix is known only when
# installing (cpack installs for /usr), so the script writes them then.
foreach(unit IN ITEMS tnuntio-bot.service tnuntio-gateway.service)
  install(CODE "set(NUNTIO_UNIT_IN \"${PROJECT_SOURCE_DIR}/docs/${unit}\")
    set(NUNTIO_UNIT_WORK \"${CMAKE_BINARY_DIR}/packaged\")
    set(NUNTIO_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")"
    COMPONENT Programs)
  install(SCRIPT cmake/InstalledUnit.cmake COMPONENT Programs)
endforeach()

set(NUNTIO_PACKAGES Runtime:libtnuntio1 Development:libtnuntio-dev Programs:tnuntio)
set(NUNTIO_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
configure_file(cmake/debian/changelog.in ${NUNTIO_DEBIAN_DIR}/changelog @ONLY)
# Debian wants the changelog compressed at the highest level and without a time stamp,
# so the package is the same every time it is built.
execute_process(COMMAND gzip -9 -n -c ${NUNTIO_DEBIAN_DIR}/changelog
  OUTPUT_FILE ${NUNTIO_DEBIAN_DIR}/changelog.gz RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "gzip of the Debian changelog failed")
endif()
foreach(entry IN LISTS NUNTIO_PACKAGES)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 package)
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  install(FILES cmake/debian/copyright ${NUNTIO_DEBIAN_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tnuntio)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TNuntio maintainers")
set(CPACK_PACKAGE_CONTACT ${NUNTIO_PACKAGE_MAINTAINER})
# Each package's description below opens with its own summary line; CPack would put
# the project's description in front of it otherwise. CPack indents the lines after the
# summary and turns an empty line into the paragraph mark.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Development Programs)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NUNTIO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on shared libraries come from dpkg-shlibdeps; the browser's helper
# process, which the libraries start but do not link, is named by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libqt6webenginecore6-bin")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "messaging component driving a web client page - libraries
TNuntio drives a personal messaging account through the web client page,
hosted in an embedded Chromium (Qt WebEngine): it sends messages, files,
locations and contacts, manages groups and reports incoming messages as
typed events.

This package holds the shared libraries: libtnuntio (the component),
libtnuntio-qrcode (a QR Code encoder and painter) and libtnuntio-pix
(static PIX payment codes).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libtnuntio1 (= ${PROJECT_VERSION}), qt6-base-dev, libboost-dev (>= 1.81) | libboost1.81-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "messaging component driving a web client page - development files
TNuntio drives a personal messaging account through the web client page,
hosted in an embedded Chromium (Qt WebEngine).

This package holds the public headers under /usr/include/tnuntio, the CMake
package (find_package(TNuntio 1.0 CONFIG) with the targets TNuntio::TNuntio,
TNuntio::QrCode and TNuntio::Pix) and the pkg-config files tnuntio,
tnuntio-qrcode and tnuntio-pix.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION net)
# python3: the simulator's server (share/tnuntio/simulator/serve).
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libqt6webenginecore6-bin, python3")
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "messaging component driving a web client page - programs
TNuntio drives a personal messaging account through the web client page,
hosted in an embedded Chromium (Qt WebEngine).

This package holds the programs: tnuntio-demo (a desktop window with every
operation), tnuntio-bot (the component without a desktop, driven by JSON
lines on its standard input and output, with a systemd unit),
tnuntio-gateway (many sessions over HTTP, one bot each, with a systemd unit
and the sample configuration /usr/share/tnuntio/tnuntio-gateway.ini) and the
media decryptor decryptFile.dll, plus an offline simulator of the web client
under /usr/share/tnuntio/simulator.

The page script of the web client, js.abr, is not part of the package: put
it into a session's data folder (for the bot's unit, /var/lib/tnuntio-bot),
or name its file or https address in the setting Caminho JS of section
Tnuntio Comp (for the gateway, in its section Session Tnuntio Comp).")

include(CPack)
