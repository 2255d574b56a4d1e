# qx_plugin(name SOURCES... LIBRARIES...) builds an input plug-in named
# name.zmx in the build folder that exports exactly the six entry points.
function(qx_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} plugin_api)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".zmx" OUTPUT_NAME ${name})
  qx_warnings(${name})
  if(WIN32)
    # Undecorated stdcall names, no runtime DLLs of the compiler.
    target_link_options(${name} PRIVATE -Wl,--kill-at -static-libgcc -static-libstdc++ -static)
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map -Wl,-Bsymbolic)
    # clang leaves the sanitizer runtime to the executable that loads the
    # library, so only plain builds can insist on a fully resolved library.
    if(QX_SANITIZE STREQUAL "" AND NOT QX_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map)
  endif()
endfunction()

# Programs of the Windows build carry no compiler runtime DLLs either.
function(qx_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
endfunction()
