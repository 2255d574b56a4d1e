# The mixer's scalar, SSE2 and AVX2 loops side by side; no peers, so it
# builds for Windows too and runs under Wine.
add_executable(trk_mix_loops_bench trk_mix_loops_bench.cpp)
target_link_libraries(trk_mix_loops_bench PRIVATE trk_playback platform_host)
qx_warnings(trk_mix_loops_bench)
qx_static_runtime(trk_mix_loops_bench)
