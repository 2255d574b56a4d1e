# i_trk against libopenmpt and libxmp on the public corpus (fetch it with
# ../shared/corpus/fetch.sh). Only this benchmark links the peers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENMPT REQUIRED IMPORTED_TARGET libopenmpt)
pkg_check_modules(XMP REQUIRED IMPORTED_TARGET libxmp)
add_executable(trk_bench trk_bench.cpp)
target_link_libraries(trk_bench PRIVATE trk_playback platform PkgConfig::OPENMPT PkgConfig::XMP)
target_compile_definitions(trk_bench PRIVATE QX_SHARED_DIR="${QX_SHARED_DIR}")
qx_warnings(trk_bench)

# How close i_trk's sound is to both peers' on a corpus list (trk_compare.cpp
# describes the measure).
add_executable(trk_compare trk_compare.cpp)
target_link_libraries(trk_compare PRIVATE trk_playback PkgConfig::OPENMPT PkgConfig::XMP)
qx_warnings(trk_compare)

# Clipping and loudness of i_trk's renders, beside the fixed-gain level that
# would not clip, another build's plug-in and libopenmpt.
add_executable(trk_loudness trk_loudness.cpp)
target_link_libraries(trk_loudness PRIVATE trk_levels plugin_host PkgConfig::OPENMPT)
target_compile_definitions(trk_loudness PRIVATE QX_SHARED_DIR="${QX_SHARED_DIR}")
qx_warnings(trk_loudness)
add_dependencies(trk_loudness i_trk)
