# Crafted files (tests/support/hostile_auq and hostile_modules) and real ones
# through the plug-ins: time per audio second, open, close and the slowest call; and the
# player's hand-off alone. Needs no peer decoder, so the Windows build has it
# too.
if(NOT TARGET hostile_auq)
  message(FATAL_ERROR "bench/hostile_bench needs the tests' support library: configure with QX_BUILD_TESTS=ON")
endif()
set(module_shapes ${PROJECT_SOURCE_DIR}/tests/support)
add_executable(hostile_bench hostile_bench.cpp ${module_shapes}/hostile_modules.cpp ${module_shapes}/module_writer.cpp
                             ${module_shapes}/s3m_writer.cpp)
target_include_directories(hostile_bench PRIVATE ${module_shapes})
target_link_libraries(hostile_bench PRIVATE bench_music hostile_auq auq_player auqenc_encoders trk_module plugin_host platform_host)
qx_warnings(hostile_bench)
qx_static_runtime(hostile_bench)
add_dependencies(hostile_bench i_auq i_trk)

# Load, open, close and unload in one process, thousands of times: the
# working set and the free TLS slot over the cycles (bench/reload.sh runs two
# builds' plug-ins).
add_executable(reload_bench reload_bench.cpp ${module_shapes}/hostile_modules.cpp ${module_shapes}/module_writer.cpp
                            ${module_shapes}/s3m_writer.cpp)
target_include_directories(reload_bench PRIVATE ${module_shapes})
target_link_libraries(reload_bench PRIVATE hostile_auq plugin_host platform_host)
qx_warnings(reload_bench)
qx_static_runtime(reload_bench)
add_dependencies(reload_bench i_auq i_trk)
