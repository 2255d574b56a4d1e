# i_auq's lossy decoding (degree 11, joint stereo) against Ogg Vorbis
# (libvorbisfile) at a comparable size, on the music of the lossless
# benchmark; and the SSE kernels against the scalar ones.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbisfile vorbisenc vorbis ogg)
add_executable(auq_lossy_bench auq_lossy_bench.cpp)
target_link_libraries(auq_lossy_bench PRIVATE bench_music auqenc_encoders plugin_host PkgConfig::VORBIS)
qx_warnings(auq_lossy_bench)
add_dependencies(auq_lossy_bench i_auq i_trk)
