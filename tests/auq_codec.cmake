qx_test(auq_codec_test
  SOURCES auq_codec_test.cpp auq_codec_fixtures_test.cpp auq_roundtrip_test.cpp auq_decode_support.cpp
    auq_entropy_test.cpp auq_input_bound_test.cpp support/byte_stream_reference.cpp
  LIBRARIES auq_codec auqenc_encoders)
