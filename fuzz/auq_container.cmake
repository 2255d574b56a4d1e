# RecordFile open, a walk of every record and the decoding of the stream's
# blocks, over a MemoryFile of the input.
qx_fuzz_target(auq_container SOURCES auq_container.cpp LIBRARIES auq_codec auq_container)
