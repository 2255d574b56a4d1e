qx_test(auq_codec_test
  SOURCES auq_codec_test.cpp auq_codec_fixtures_test.cpp
  LIBRARIES auq_codec)
