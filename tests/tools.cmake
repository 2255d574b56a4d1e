# The tools end to end, as a user runs them: the bundled example tune is
# written, played through i_trk by qxplay, encoded by auqenc and played back
# through i_auq, natively and (in the Windows build) under Wine.
set(example ${CMAKE_BINARY_DIR}/example_test)
file(MAKE_DIRECTORY ${example})
set(run_tool ${CMAKE_CROSSCOMPILING_EMULATOR})

add_test(NAME example_module_is_written
         COMMAND ${run_tool} $<TARGET_FILE:make_example_mod> ${example}/example.mod)
set_tests_properties(example_module_is_written PROPERTIES FIXTURES_SETUP example_mod LABELS cli)

# 4 orders x 64 rows x 6 ticks x 882 frames x 4 bytes, after a 44-byte header.
qxplay_test(qxplay_plays_the_example_through_i_trk
  EXPECT -DEXPECT_STATUS=0 -DEXPECT_FILE=${example}/example.wav -DEXPECT_FILE_BYTES=5419052
         -DREMOVE=${example}/example.wav
  RUN ${example}/example.mod -o ${example}/example.wav --quiet)
set_tests_properties(qxplay_plays_the_example_through_i_trk PROPERTIES
  FIXTURES_REQUIRED example_mod FIXTURES_SETUP example_wav)

add_test(NAME auqenc_encodes_the_example
         COMMAND ${run_tool} $<TARGET_FILE:auqenc> ${example}/example.wav ${example}/example.auq -f)
set_tests_properties(auqenc_encodes_the_example PROPERTIES
  FIXTURES_REQUIRED example_wav FIXTURES_SETUP example_auq LABELS cli)

qxplay_test(qxplay_plays_the_encoded_example_through_i_auq
  EXPECT -DEXPECT_STATUS=0 -DEXPECT_FILE=${example}/example_auq.wav -DEXPECT_FILE_BYTES=5419052
         -DREMOVE=${example}/example_auq.wav
  RUN ${example}/example.auq -o ${example}/example_auq.wav --quiet)
set_tests_properties(qxplay_plays_the_encoded_example_through_i_auq PROPERTIES
  FIXTURES_REQUIRED example_auq FIXTURES_SETUP example_auq_wav)

add_test(NAME auq_round_trip_of_the_example_is_bit_exact
         COMMAND ${CMAKE_COMMAND} -E compare_files ${example}/example.wav ${example}/example_auq.wav)
set_tests_properties(auq_round_trip_of_the_example_is_bit_exact PROPERTIES
  FIXTURES_REQUIRED example_auq_wav LABELS cli)

qxplay_test(qxplay_info_of_an_auq_file
  EXPECT -DEXPECT_STATUS=0
         "-DEXPECT_STDOUT=description: AUQ \\(KORVA\\).*2 channels, 16 bits, 44100 Hz, length 30 s, chunks of 32768 bytes.*frequency = 44100 \\[Hz\\]\nchannels = 2 \\[ch\\]"
  RUN ${example}/example.auq --info)
set_tests_properties(qxplay_info_of_an_auq_file PROPERTIES FIXTURES_REQUIRED example_auq)

qx_test(tools_test SOURCES tools_test.cpp LIBRARIES tool_support qxplay_wav)
