# load_module and a bounded stretch of rendering on arbitrary bytes.
qx_fuzz_target(trk_load_render SOURCES trk_load_render.cpp LIBRARIES trk_playback)
# The same on inputs made S3M files (the signature stamped on).
qx_fuzz_target(trk_s3m SOURCES trk_s3m.cpp LIBRARIES trk_playback)
# load_it on arbitrary bytes, with the model checked (no playback of IT yet).
qx_fuzz_target(trk_load_it SOURCES trk_load_it.cpp LIBRARIES trk_module)
