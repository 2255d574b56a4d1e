# i_trk on the hostile module shapes of the tests beside real modules, through
# the plug-in; no peers, so it builds for Windows too and runs under Wine.
set(module_shapes ${PROJECT_SOURCE_DIR}/tests/support)
add_executable(trk_hostile_bench trk_hostile_bench.cpp ${module_shapes}/hostile_modules.cpp
                                 ${module_shapes}/module_writer.cpp ${module_shapes}/s3m_writer.cpp
                             ${module_shapes}/it_writer.cpp)
target_include_directories(trk_hostile_bench PRIVATE ${module_shapes})
target_link_libraries(trk_hostile_bench PRIVATE bench_music plugin_host platform_host)
qx_warnings(trk_hostile_bench)
qx_static_runtime(trk_hostile_bench)
add_dependencies(trk_hostile_bench i_trk)
