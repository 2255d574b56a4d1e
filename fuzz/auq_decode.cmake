# Whole files through the streaming player: open, position 0, the blocks in
# order until the stream wraps, and one reposition request.
qx_fuzz_target(auq_decode SOURCES auq_decode.cpp LIBRARIES auq_player)
