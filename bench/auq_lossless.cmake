# i_auq's lossless decoding against libFLAC on the same music (songs of the
# public corpus rendered by i_trk; fetch it with ../shared/corpus/fetch.sh).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
add_executable(auq_lossless_bench auq_lossless_bench.cpp)
target_link_libraries(auq_lossless_bench PRIVATE bench_music auqenc_encoders plugin_host PkgConfig::FLAC)
qx_warnings(auq_lossless_bench)
add_dependencies(auq_lossless_bench i_auq i_trk)
