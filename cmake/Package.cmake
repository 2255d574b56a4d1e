# Installing and packaging the plug-ins and the tools.
#
# Native: cmake --install BUILD --prefix P puts qxplay and auqenc in P/bin
# and the plug-ins in P/lib/qxplay, where qxplay looks for them by default.
# Windows: cmake --build build-win32 --target package makes one ZIP with the
# plug-ins, both tools and a short text on installing and using them, all
# in one folder (qxplay loads the plug-ins beside it).
if(WIN32)
  set(qx_tool_dir .)
  set(qx_plugin_dir .)
else()
  set(qx_tool_dir bin)
  set(qx_plugin_dir lib/qxplay)
endif()
install(TARGETS qxplay auqenc RUNTIME DESTINATION ${qx_tool_dir})
install(TARGETS i_auq i_trk LIBRARY DESTINATION ${qx_plugin_dir} RUNTIME DESTINATION ${qx_plugin_dir})
configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY
               NEWLINE_STYLE CRLF)
if(WIN32)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME qx-inputs)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qx")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Input plug-ins for AUQ files and tracker modules, with qxplay and auqenc")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
