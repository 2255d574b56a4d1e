# load_module and a bounded stretch of rendering on arbitrary bytes.
qx_fuzz_target(trk_load_render SOURCES trk_load_render.cpp LIBRARIES trk_playback)
