# i_trk as the host loads it, with the mixer's loops fixed: the front and
# libraries of the real plug-in, with forced_mix_features.cpp linked ahead
# of the platform library so that it replaces the processor queries. In
# folders of their own (beside i_auq's forced builds), so that qxplay's
# default plug-in folder holds the real ones.
get_target_property(trk_front_dir i_trk SOURCE_DIR)
get_target_property(trk_front_sources i_trk SOURCES)
get_target_property(trk_front_libraries i_trk LINK_LIBRARIES)
list(TRANSFORM trk_front_sources PREPEND ${trk_front_dir}/)
foreach(variant scalar sse2 avx2)
  set(target i_trk_forced_${variant})
  qx_plugin(${target} SOURCES ${trk_front_sources} plugins/forced_mix_features.cpp LIBRARIES ${trk_front_libraries})
  qx_trk_link_time_optimization(${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME i_trk
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/forced_${variant}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/forced_${variant}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/forced_${variant})
endforeach()
target_compile_definitions(i_trk_forced_scalar PRIVATE QX_FORCED_SSE2=0 QX_FORCED_AVX2=0)
target_compile_definitions(i_trk_forced_sse2 PRIVATE QX_FORCED_SSE2=1 QX_FORCED_AVX2=0)
target_compile_definitions(i_trk_forced_avx2 PRIVATE QX_FORCED_SSE2=0 QX_FORCED_AVX2=1)
