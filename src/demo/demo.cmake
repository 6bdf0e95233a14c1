# Demo program (issue 9): the media decryption bridge and the auto-reply rules (no
# widgets), the main window, and the executable.

add_library(nuntio_demo_bridge STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DecryptFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DecryptFile.h
  ${CMAKE_CURRENT_LIST_DIR}/AutoResposta.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AutoResposta.h)
target_include_directories(nuntio_demo_bridge PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(nuntio_demo_bridge PUBLIC Qt6::Core Qt6::Network)

# The window needs the component and everything under it; until those are part of the
# tree only the bridge builds.
if(TARGET nuntio_component AND TARGET nuntio_console AND TARGET nuntio_model
   AND TARGET nuntio_provisioning AND TARGET nuntio_dialogs_widgets)
  add_library(nuntio_demo STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Principal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Principal.h)
  target_include_directories(nuntio_demo PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(nuntio_demo PUBLIC nuntio_demo_bridge nuntio_component Qt6::Widgets)

  add_executable(tnuntio-demo ${CMAKE_CURRENT_LIST_DIR}/Lumbra.cpp)
  target_link_libraries(tnuntio-demo PRIVATE nuntio_demo nuntio_dialogs_widgets)
  # The PIX tab (declared after this fragment) and the proxy settings plug into the window.
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/PixTab.h)
    target_link_libraries(tnuntio-demo PRIVATE nuntio_pixtab)
    target_compile_definitions(tnuntio-demo PRIVATE NUNTIO_DEMO_PIXTAB)
  endif()
  if(TARGET nuntio_network)
    target_link_libraries(tnuntio-demo PRIVATE nuntio_network)
    target_compile_definitions(tnuntio-demo PRIVATE NUNTIO_DEMO_NETWORK)
  endif()
  set_target_properties(tnuntio-demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # The auto-reply picture lies in "Img" beside the executable.
  add_custom_command(TARGET tnuntio-demo POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/Img
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_LIST_DIR}/Img/menu.png ${CMAKE_BINARY_DIR}/bin/Img/menu.png
    COMMAND ${CMAKE_COMMAND} -DBIN=${CMAKE_BINARY_DIR}/bin -DSRC=${CMAKE_SOURCE_DIR}
            -P ${CMAKE_CURRENT_LIST_DIR}/SeedProgramFolder.cmake
    VERBATIM)
endif()
