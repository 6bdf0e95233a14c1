# Run after each build of tnuntio-demo and of tnuntio-bot (cmake -P): gives a fresh build
# folder what the programs need to run offline against the simulator. Files already there are left alone,
# so a real page script or an edited settings file survives rebuilds.
#   BIN: the executable's folder; SRC: the source tree.

if(NOT EXISTS "${BIN}/js.abr")
  file(COPY "${SRC}/simulator/js.abr" DESTINATION "${BIN}")
endif()
if(NOT EXISTS "${BIN}/ConfTNuntio.ini")
  file(WRITE "${BIN}/ConfTNuntio.ini"
    "[Enderecos Web]\r\n"
    "Web Client=file://${SRC}/simulator/index.html?autoScan=5\r\n"
    "[Path Defines]\r\n"
    "Log Console Active=1\r\n")
endif()
