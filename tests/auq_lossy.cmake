# i_auq as the host loads it, with the kernel variant fixed: the front and
# libraries of the real plug-in, with forced_features.cpp linked ahead of
# the kernels so that it replaces the feature detection. Kept out of the
# build folder, so that qxplay's default plug-in folder holds the real ones.
get_target_property(front_dir i_auq SOURCE_DIR)
get_target_property(front_sources i_auq SOURCES)
get_target_property(front_libraries i_auq LINK_LIBRARIES)
list(TRANSFORM front_sources PREPEND ${front_dir}/)
foreach(variant scalar sse)
  set(target i_auq_forced_${variant})
  qx_plugin(${target} SOURCES ${front_sources} plugins/forced_features.cpp LIBRARIES ${front_libraries})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME i_auq
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/forced_${variant}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/forced_${variant}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/forced_${variant})
endforeach()
target_compile_definitions(i_auq_forced_scalar PRIVATE QX_FORCED_FEATURES=0)
target_compile_definitions(i_auq_forced_sse PRIVATE QX_FORCED_FEATURES=8)

qx_test(auq_lossy_test
  SOURCES auq_lossy_test.cpp
  LIBRARIES auq_codec auqenc_encoders plugin_host)
add_dependencies(auq_lossy_test i_auq i_auq_forced_scalar i_auq_forced_sse)

qx_test(auq_lossy_encoder_test
  SOURCES auq_lossy_encoder_test.cpp
  LIBRARIES auqenc_encoders plugin_host)
add_dependencies(auq_lossy_encoder_test i_auq)
