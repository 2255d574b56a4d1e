# qx_plugin(name SOURCES... LIBRARIES...) builds an input plug-in named
# name.zmx in the build folder that exports exactly the six entry points.
function(qx_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} plugin_api)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".zmx" OUTPUT_NAME ${name})
  qx_warnings(${name})
  qx_plugin_code(${name})
  if(WIN32)
    # Undecorated stdcall names, no runtime DLLs of the compiler; the
    # allocation functions of platform/win32/plugin_runtime.cpp instead of
    # the compiler runtime's, so that no exception runtime is linked.
    target_link_libraries(${name} PRIVATE platform_plugin_runtime)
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

# Code that goes into a plug-in: qx_plugin_code(target). On Windows it is
# built without exceptions (it throws none and allocates with new
# (std::nothrow)): a landing pad anywhere in a DLL links the compiler's
# exception runtime, and with it a POSIX threads layer that takes a TLS slot
# in every load of the DLL and never frees it (see
# platform/win32/plugin_runtime.cpp). Elsewhere nothing changes.
function(qx_plugin_code target)
  if(WIN32)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
  endif()
endfunction()

# Programs of the Windows build carry no compiler runtime DLLs either.
function(qx_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
endfunction()
