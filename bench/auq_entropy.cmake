# The zero-run byte stream alone and the codec around it, without the player
# and the front, on the music of the lossless and lossy benchmarks.
add_executable(auq_entropy_bench auq_entropy_bench.cpp)
target_link_libraries(auq_entropy_bench PRIVATE bench_music auqenc_encoders plugin_host)
qx_warnings(auq_entropy_bench)
add_dependencies(auq_entropy_bench i_trk)
