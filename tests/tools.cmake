# The tools end to end, as a user runs them: the bundled example tune is
# written, played through i_trk by qxplay, encoded by auqenc and played back
# through i_auq, natively and (in the Windows build) under Wine.
set(example ${CMAKE_BINARY_DIR}/example_test)
file(MAKE_DIRECTORY ${example})
set(run_tool ${CMAKE_CROSSCOMPILING_EMULATOR})

add_test(NAME example_module_is_written
         COMMAND ${run_tool} $<TARGET_FILE:make_example_mod> ${example}/example.mod)
set_tests_properties(example_module_is_written PROPERTIES FIXTURES_SETUP example_mod LABELS cli
  TIMEOUT ${QX_TOOL_TIME_LIMIT})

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
  FIXTURES_REQUIRED example_wav FIXTURES_SETUP example_auq LABELS cli TIMEOUT ${QX_CASE_TIME_LIMIT})

qxplay_test(qxplay_plays_the_encoded_example_through_i_auq
  EXPECT -DEXPECT_STATUS=0 -DEXPECT_FILE=${example}/example_auq.wav -DEXPECT_FILE_BYTES=5419052
         -DREMOVE=${example}/example_auq.wav
  RUN ${example}/example.auq -o ${example}/example_auq.wav --quiet)
set_tests_properties(qxplay_plays_the_encoded_example_through_i_auq PROPERTIES
  FIXTURES_REQUIRED example_auq FIXTURES_SETUP example_auq_wav)

add_test(NAME auq_round_trip_of_the_example_is_bit_exact
         COMMAND ${CMAKE_COMMAND} -E compare_files ${example}/example.wav ${example}/example_auq.wav)
set_tests_properties(auq_round_trip_of_the_example_is_bit_exact PROPERTIES
  FIXTURES_REQUIRED example_auq_wav LABELS cli TIMEOUT ${QX_TOOL_TIME_LIMIT})

qxplay_test(qxplay_info_of_an_auq_file
  EXPECT -DEXPECT_STATUS=0
         "-DEXPECT_STDOUT=description: AUQ \\(KORVA\\).*2 channels, 16 bits, 44100 Hz, length 30 s, chunks of 32768 bytes.*frequency = 44100 \\[Hz\\]\nchannels = 2 \\[ch\\]"
  RUN ${example}/example.auq --info)
set_tests_properties(qxplay_info_of_an_auq_file PROPERTIES FIXTURES_REQUIRED example_auq)

qx_test(tools_test SOURCES tools_test.cpp LIBRARIES tool_support qxplay_wav)

# Never worse off: outputs that are inputs or exist, failures and endings,
# as a user meets them (natively and under Wine).
file(WRITE ${cli_data}/cut.fake "tone 3 5\n")
file(WRITE ${cli_data}/forever.fake "forever\n")
file(MAKE_DIRECTORY ${cli_data}/folder.fake)
set(tone_hex 746f6e6520330a)  # "tone 3\n"
qxplay_test(qxplay_refuses_to_write_over_its_input
  EXPECT -DEXPECT_STATUS=8 "-DEXPECT_STDERR=tone_3.fake is the input .* nothing written"
         -DEXPECT_FILE=${cli_data}/tone_3.fake -DEXPECT_FILE_BYTES=7 -DEXPECT_FILE_HEX_PREFIX=${tone_hex}
  RUN ${cli_data}/tone_3.fake -o ${cli_data}/tone_3.fake -f ${fake_plugin})
qxplay_test(qxplay_refuses_a_hard_link_to_its_input
  EXPECT -DEXPECT_STATUS=8 "-DEXPECT_STDERR=is the input"
         -DPREPARE_HARD_LINK=${cli_data}/hard_link.wav -DLINK_TARGET=${cli_data}/tone_3.fake
         -DEXPECT_FILE=${cli_data}/tone_3.fake -DEXPECT_FILE_BYTES=7 -DEXPECT_FILE_HEX_PREFIX=${tone_hex}
  RUN ${cli_data}/tone_3.fake -o ${cli_data}/hard_link.wav -f ${fake_plugin})
qxplay_test(qxplay_keeps_an_existing_output_without_f
  EXPECT -DEXPECT_STATUS=8 "-DEXPECT_STDERR=kept.wav already exists \\(-f replaces it\\)"
         -DPREPARE_FILE=${cli_data}/kept.wav -DPREPARE_TEXT=precious -DEXPECT_FILE=${cli_data}/kept.wav
         -DEXPECT_FILE_BYTES=8 -DEXPECT_FILE_HEX_PREFIX=70726563696f7573
  RUN ${cli_data}/tone_3.fake -o ${cli_data}/kept.wav ${fake_plugin})
set(replace_folder ${CMAKE_BINARY_DIR}/replace_test)
file(MAKE_DIRECTORY ${replace_folder} ${replace_folder}/fault)
qxplay_test(qxplay_replaces_an_existing_output_with_f
  EXPECT -DEXPECT_STATUS=0 -DPREPARE_FILE=${replace_folder}/replaced.wav -DPREPARE_TEXT=old
         -DEXPECT_FILE=${replace_folder}/replaced.wav -DEXPECT_FILE_BYTES=3144 -DEXPECT_NO_TEMPORARIES=${replace_folder}
  RUN ${cli_data}/tone_3.fake -o ${replace_folder}/replaced.wav -f ${fake_plugin})
qxplay_test(qxplay_fault_leaves_the_existing_output_untouched
  EXPECT -DEXPECT_STATUS=6 "-DEXPECT_STDERR=wrote past the end"
         -DPREPARE_FILE=${replace_folder}/fault/faulted.wav -DPREPARE_TEXT=precious
         -DEXPECT_FILE=${replace_folder}/fault/faulted.wav -DEXPECT_FILE_BYTES=8
         -DEXPECT_NO_TEMPORARIES=${replace_folder}/fault
  RUN ${cli_data}/overrun.fake -o ${replace_folder}/fault/faulted.wav -f ${fake_plugin})
qxplay_test(qxplay_warns_when_a_stream_ends_before_its_length
  EXPECT -DEXPECT_STATUS=7 "-DEXPECT_STDERR=warning: .*cut.fake ended after 0.10 s of the 5 s that its format announces"
         -DREMOVE=${cli_data}/cut.wav -DEXPECT_FILE=${cli_data}/cut.wav -DEXPECT_FILE_BYTES=3144
  RUN ${cli_data}/cut.fake -w ${fake_plugin})
# 30 minutes of 8000 Hz 16-bit stereo.
qxplay_test(qxplay_stops_a_song_without_length_at_30_minutes
  EXPECT -DEXPECT_STATUS=0 "-DEXPECT_STDERR=forever.fake gives no length and may loop for ever: stopped after 0:30:00"
         -DREMOVE=${cli_data}/forever.wav -DEXPECT_FILE=${cli_data}/forever.wav -DEXPECT_FILE_BYTES=57600044
  RUN ${cli_data}/forever.fake -w ${fake_plugin})
qxplay_test(qxplay_error_input_is_a_folder
  EXPECT -DEXPECT_STATUS=2 "-DEXPECT_STDERR=^qxplay: cannot read .*folder.fake: Is a directory"
  RUN ${cli_data}/folder.fake ${fake_plugin})
file(WRITE ${cli_data}/several_a.fake "tone 3\n")
file(WRITE ${cli_data}/several_b.fake "tone 9\n")
qxplay_test(qxplay_plays_several_inputs
  EXPECT -DEXPECT_STATUS=0 -DREMOVE=${cli_data}/several_a.wav -DEXPECT_FILE=${cli_data}/several_b.wav
         -DEXPECT_FILE_BYTES=9144
  RUN ${cli_data}/several_a.fake ${cli_data}/several_b.fake -w -f ${fake_plugin})

# auqenc on the example: its input and an existing file survive.
set(wav_hex 52494646)  # "RIFF"
set(keep_folder ${CMAKE_BINARY_DIR}/keep_test)
file(MAKE_DIRECTORY ${keep_folder})
add_test(NAME auqenc_refuses_to_write_over_its_input
  COMMAND ${CMAKE_COMMAND} -DEXPECT_STATUS=5 "-DEXPECT_STDERR=example.wav is the input"
          -DEXPECT_FILE=${example}/example.wav -DEXPECT_FILE_BYTES=5419052 -DEXPECT_FILE_HEX_PREFIX=${wav_hex}
          -P ${expect_script} -- ${run_tool} $<TARGET_FILE:auqenc> ${example}/example.wav -o ${example}/example.wav -f)
add_test(NAME auqenc_keeps_an_existing_output_without_f
  COMMAND ${CMAKE_COMMAND} -DEXPECT_STATUS=5 "-DEXPECT_STDERR=kept.auq already exists \\(-f replaces it\\)"
          -DPREPARE_FILE=${keep_folder}/kept.auq -DPREPARE_TEXT=precious -DEXPECT_FILE=${keep_folder}/kept.auq
          -DEXPECT_FILE_BYTES=8 -DEXPECT_NO_TEMPORARIES=${keep_folder}
          -P ${expect_script} -- ${run_tool} $<TARGET_FILE:auqenc> ${example}/example.wav ${keep_folder}/kept.auq)
add_test(NAME auqenc_error_input_is_a_folder
  COMMAND ${CMAKE_COMMAND} -DEXPECT_STATUS=2 "-DEXPECT_STDERR=^auqenc: .*folder.fake: cannot read: Is a directory"
          -P ${expect_script} -- ${run_tool} $<TARGET_FILE:auqenc> ${cli_data}/folder.fake ${cli_data}/x.auq)
set_tests_properties(auqenc_refuses_to_write_over_its_input auqenc_keeps_an_existing_output_without_f
                     auqenc_error_input_is_a_folder PROPERTIES FIXTURES_REQUIRED example_wav LABELS cli
                     TIMEOUT ${QX_TOOL_TIME_LIMIT})

# A FIFO with no writer behind an input name: refused at once, before
# anything reads it (the plug-in's open would wait for ever otherwise).
qxplay_test(qxplay_error_input_is_a_fifo
  EXPECT -DEXPECT_STATUS=2 "-DEXPECT_STDERR=^qxplay: cannot read .*waiting.xm: not a regular file"
         -DPREPARE_FIFO=${cli_data}/waiting.xm
  RUN ${cli_data}/waiting.xm)
add_test(NAME auqenc_error_input_is_a_fifo
  COMMAND ${CMAKE_COMMAND} -DEXPECT_STATUS=2 "-DEXPECT_STDERR=^auqenc: .*waiting.wav: cannot read: not a regular file"
          -DPREPARE_FIFO=${cli_data}/waiting.wav
          -P ${expect_script} -- ${run_tool} $<TARGET_FILE:auqenc> ${cli_data}/waiting.wav ${cli_data}/waiting.auq)
set_tests_properties(qxplay_error_input_is_a_fifo auqenc_error_input_is_a_fifo PROPERTIES LABELS cli TIMEOUT 30)

# A file name outside the ANSI code page: the tools take it from the
# command line, write next to it, and the plug-in opens it (under Wine
# through its short name). Texts in any script survive auqenc and show in
# qxplay --info.
set(unicode_name "Tëst 日本")
add_test(NAME unicode_name_is_prepared
         COMMAND ${CMAKE_COMMAND} -E copy ${example}/example.mod "${example}/${unicode_name}.mod")
set_tests_properties(unicode_name_is_prepared PROPERTIES FIXTURES_REQUIRED example_mod FIXTURES_SETUP unicode_mod
  TIMEOUT ${QX_TOOL_TIME_LIMIT})
qxplay_test(qxplay_plays_a_file_name_outside_the_ansi_code_page
  EXPECT -DEXPECT_STATUS=0 "-DEXPECT_FILE=${example}/${unicode_name}.wav" -DEXPECT_FILE_BYTES=5419052
         "-DREMOVE=${example}/${unicode_name}.wav"
  RUN "${example}/${unicode_name}.mod" -w --quiet)
add_test(NAME auqenc_keeps_texts_in_any_script
  COMMAND ${run_tool} $<TARGET_FILE:auqenc> "${example}/${unicode_name}.wav" -f --utf16-texts
          --copyright "© ${unicode_name} 😀" --description "plain")
qxplay_test(qxplay_info_shows_the_texts_and_code_of_an_auq_file
  EXPECT -DEXPECT_STATUS=0
         "-DEXPECT_STDOUT=AUQ file: lossless, 16-bit stereo, 44100 Hz\nblocks: 331 \\(42 key blocks\\)\nlength: 1354752 samples, 0:30.720\ncopyright: © ${unicode_name} 😀\ndescription: plain"
  RUN "${example}/${unicode_name}.auq" --info)
qxplay_test(qxplay_info_describes_a_module
  EXPECT -DEXPECT_STATUS=0
         "-DEXPECT_STDOUT=title: qx example tune\nformat: MOD, signature \"M.K.\"\nchannels: 4, patterns: 2, instruments: 31, orders: 4"
  RUN ${example}/example.mod --info)
qxplay_test(qxplay_info_describes_an_s3m_module
  EXPECT -DEXPECT_STATUS=0
         "-DEXPECT_STDOUT=title: seed basic\nformat: S3M, made with Scream Tracker 3.20; stereo, global volume 64, master volume 48\nchannels: 8, patterns: 2, instruments: 4, orders: 6"
  RUN ${PROJECT_SOURCE_DIR}/tests/data/fuzz/trk_s3m/seed_s3m_basic.s3m --info)
qxplay_test(qxplay_info_describes_an_it_module
  EXPECT -DEXPECT_STATUS=0
         "-DEXPECT_STDOUT=title: seed instruments\nformat: IT, made with Impulse Tracker 2.14, for Impulse Tracker 2.00 on; instruments, linear slides, stereo, global volume 128, mix volume 48, separation 128\nchannels: 6, patterns: 3, instruments: 2, orders: 4\nduration: 0:45.453"
  RUN ${PROJECT_SOURCE_DIR}/tests/data/fuzz/trk_load_it/seed_it_instruments.it --info)
set_tests_properties(qxplay_plays_a_file_name_outside_the_ansi_code_page PROPERTIES
  FIXTURES_REQUIRED unicode_mod FIXTURES_SETUP unicode_wav)
set_tests_properties(auqenc_keeps_texts_in_any_script PROPERTIES FIXTURES_REQUIRED unicode_wav FIXTURES_SETUP unicode_auq LABELS cli
  TIMEOUT ${QX_CASE_TIME_LIMIT})
set_tests_properties(qxplay_info_shows_the_texts_and_code_of_an_auq_file PROPERTIES FIXTURES_REQUIRED unicode_auq)
set_tests_properties(qxplay_info_describes_a_module PROPERTIES FIXTURES_REQUIRED example_mod)
# Wine reads the command line in the locale's encoding.
set_tests_properties(qxplay_plays_a_file_name_outside_the_ansi_code_page auqenc_keeps_texts_in_any_script
                     qxplay_info_shows_the_texts_and_code_of_an_auq_file PROPERTIES ENVIRONMENT LC_ALL=C.UTF-8)

# Ctrl-C during an endless render and during an encoding; a 2-hour WAV
# through auqenc in bounded memory (GNU time measures the peak).
add_test(NAME tools_leave_files_in_order_on_ctrl_c
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/interrupt.sh ${CMAKE_BINARY_DIR}/interrupt_test
                 $<TARGET_FILE:make_example_mod> $<TARGET_FILE:qxplay> $<TARGET_FILE:auqenc> ${run_tool})
qx_time_limit(interrupt_time_limit 120)
set_tests_properties(tools_leave_files_in_order_on_ctrl_c PROPERTIES LABELS cli TIMEOUT ${interrupt_time_limit})
add_test(NAME auqenc_encodes_2_hours_in_bounded_memory
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/encode_memory.sh ${CMAKE_BINARY_DIR}/memory_test
                 ${example}/example.wav $<TARGET_FILE:qxplay> -- ${run_tool} $<TARGET_FILE:auqenc>)
set_tests_properties(auqenc_encodes_2_hours_in_bounded_memory PROPERTIES
  FIXTURES_REQUIRED example_wav LABELS "cli;memory" TIMEOUT 900)

if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME installed_tools_find_their_plugins
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/installed_tools.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_BINARY_DIR}/install_test ${example}/example.mod)
  set_tests_properties(installed_tools_find_their_plugins PROPERTIES FIXTURES_REQUIRED example_mod LABELS cli
    TIMEOUT ${QX_CASE_TIME_LIMIT})
endif()

add_test(NAME auqenc_through_pipes
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/pipes.sh ${CMAKE_BINARY_DIR}/pipes_test ${example}/example.wav
                 $<TARGET_FILE:qxplay> $<TARGET_FILE:auqenc> ${run_tool})
qx_time_limit(pipes_time_limit 120)
set_tests_properties(auqenc_through_pipes PROPERTIES FIXTURES_REQUIRED example_wav LABELS cli
  TIMEOUT ${pipes_time_limit})

# qxplay out loud through a sound server that the test starts and stops:
# what the server's null sink hears equals the -o render, the keys work on
# a pseudo-terminal, and without a server qxplay says so in one line.
qx_time_limit(sound_time_limit 180)
add_test(NAME qxplay_plays_through_a_sound_server
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/sound_output.sh ${CMAKE_BINARY_DIR}/sound_test
                 $<TARGET_FILE:make_example_mod> $<TARGET_FILE:auqenc> $<TARGET_FILE:qxplay> ${run_tool})
set_tests_properties(qxplay_plays_through_a_sound_server PROPERTIES LABELS "cli;sound" TIMEOUT ${sound_time_limit})
# Wine's own sound thread runs dry when the machine is busiest; alone the
# test leaves it the processor time it needs.
if(CMAKE_CROSSCOMPILING)
  set_tests_properties(qxplay_plays_through_a_sound_server PROPERTIES RUN_SERIAL ON)
endif()
if(QX_SANITIZE STREQUAL "tsan")
  set_tests_properties(qxplay_plays_through_a_sound_server PROPERTIES
    ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/cli/tsan_pulse.supp;QX_SOUND_SLOW_BUILD=1")
elseif(QX_SANITIZE)
  set_tests_properties(qxplay_plays_through_a_sound_server PROPERTIES ENVIRONMENT QX_SOUND_SLOW_BUILD=1)
endif()

# The rough edges a user meets beside other players and encoders.
# --info goes to standard error when the PCM goes to standard output.
qxplay_test(qxplay_info_goes_to_stderr_when_pcm_goes_to_stdout
  EXPECT -DEXPECT_STATUS=0 -DSTDOUT_TO=${cli_data}/info_raw.pcm -DEXPECT_FILE=${cli_data}/info_raw.pcm
         -DEXPECT_FILE_BYTES=3100 -DEXPECT_FILE_HEX_PREFIX=00070e151c "-DEXPECT_STDERR=description: Fake"
  RUN ${cli_data}/tone_3.fake -o - --info ${fake_plugin})
# Two inputs that would be written to one output: refused before any work.
file(MAKE_DIRECTORY ${cli_data}/collide)
file(WRITE ${cli_data}/collide/intro.fake "tone 3\n")
file(WRITE ${cli_data}/collide/intro.FAKE2 "tone 3\n")
qxplay_test(qxplay_refuses_inputs_whose_outputs_collide
  EXPECT -DEXPECT_STATUS=8 "-DEXPECT_STDERR=intro.fake and .*intro.FAKE2 would both be written to .*intro.wav; nothing written"
         -DEXPECT_NO_FILE=${cli_data}/collide/intro.wav
  RUN ${cli_data}/collide/intro.fake ${cli_data}/collide/intro.FAKE2 -w -f ${fake_plugin})
add_test(NAME auqenc_refuses_inputs_whose_outputs_collide
  COMMAND ${CMAKE_COMMAND} -DEXPECT_STATUS=5 "-DEXPECT_STDERR=twice.wav and .*twice.WAV would both be written to"
          -P ${expect_script} -- ${run_tool} $<TARGET_FILE:auqenc> ${keep_folder}/twice.wav ${keep_folder}/twice.WAV)
set(names_folder ${CMAKE_BINARY_DIR}/names_test)
file(MAKE_DIRECTORY ${names_folder})
# A second name that looks like an input is one: a mistyped or missing
# input never becomes an output.
add_test(NAME auqenc_takes_a_second_wav_name_as_an_input
  COMMAND ${CMAKE_COMMAND} -DEXPECT_STATUS=2 "-DEXPECT_STDERR=missing_second.wav: cannot read"
          -DEXPECT_NO_FILE=${names_folder}/missing_second.wav -DREMOVE=${names_folder}/first.auq
          -P ${expect_script} -- ${run_tool} $<TARGET_FILE:auqenc> ${names_folder}/first.wav
          ${names_folder}/missing_second.wav -q -f)
# "--" ends the options, for file names that start with "-".
qxplay_test(qxplay_takes_names_after_double_dash_as_files
  EXPECT -DEXPECT_STATUS=0 -DREMOVE=${cli_data}/-dash.wav -DEXPECT_FILE=${cli_data}/-dash.wav -DEXPECT_FILE_BYTES=3144
         -DPREPARE_FILE=${cli_data}/-dash.fake "-DPREPARE_TEXT=tone 3"
  RUN ${fake_plugin} -w --quiet -- -dash.fake)
set_tests_properties(qxplay_takes_names_after_double_dash_as_files PROPERTIES WORKING_DIRECTORY ${cli_data})
add_test(NAME auqenc_takes_names_after_double_dash_as_files
  COMMAND ${CMAKE_COMMAND} -DEXPECT_STATUS=0 "-DEXPECT_STDERR=-dash.auq: 30.72 s" -DREMOVE=${names_folder}/-dash.auq
          -P ${expect_script} -- ${run_tool} $<TARGET_FILE:auqenc> -f -- -dash.wav)
add_test(NAME dash_wav_is_prepared
         COMMAND sh -c "cp ${example}/example.wav ${names_folder}/-dash.wav && cp ${example}/example.wav ${names_folder}/first.wav")
set_tests_properties(dash_wav_is_prepared PROPERTIES FIXTURES_REQUIRED example_wav FIXTURES_SETUP dash_wav)
set_tests_properties(auqenc_takes_names_after_double_dash_as_files PROPERTIES
  WORKING_DIRECTORY ${names_folder} FIXTURES_REQUIRED dash_wav)
set_tests_properties(auqenc_refuses_inputs_whose_outputs_collide auqenc_takes_a_second_wav_name_as_an_input
                     auqenc_takes_names_after_double_dash_as_files dash_wav_is_prepared PROPERTIES
                     LABELS cli TIMEOUT ${QX_CASE_TIME_LIMIT})
set_tests_properties(auqenc_takes_a_second_wav_name_as_an_input PROPERTIES FIXTURES_REQUIRED dash_wav)
# A usage error is one line with a hint, not the whole help.
qxplay_test(qxplay_usage_error_is_one_line
  EXPECT -DEXPECT_STATUS=1 "-DEXPECT_STDERR=^qxplay: unknown option --bogus \\(qxplay --help lists the options\\)\r?\n$"
  RUN ${cli_data}/tone_3.fake --bogus)
add_test(NAME auqenc_usage_error_is_one_line
  COMMAND ${CMAKE_COMMAND} -DEXPECT_STATUS=1 "-DEXPECT_STDERR=^auqenc: no input file \\(--help lists the options\\)\r?\n$"
          -P ${expect_script} -- ${run_tool} $<TARGET_FILE:auqenc>)
set_tests_properties(auqenc_usage_error_is_one_line PROPERTIES LABELS cli TIMEOUT ${QX_CASE_TIME_LIMIT})
# A written file is named when it is complete.
qxplay_test(qxplay_names_the_file_it_wrote
  EXPECT -DEXPECT_STATUS=0 "-DEXPECT_STDERR=^qxplay: wrote .*named.wav: 0:00:00, 3144 bytes\r?\n$"
         -DREMOVE=${cli_data}/named.wav
  RUN ${cli_data}/tone_3.fake -o ${cli_data}/named.wav ${fake_plugin})
if(WIN32)
  # The Windows habit of asking for help.
  qxplay_test(qxplay_slash_question_prints_the_help
    EXPECT -DEXPECT_STATUS=0 "-DEXPECT_STDOUT=^usage: qxplay FILE"
    RUN /?)
  add_test(NAME auqenc_slash_question_prints_the_help
    COMMAND ${CMAKE_COMMAND} -DEXPECT_STATUS=0 "-DEXPECT_STDOUT=^usage: auqenc IN.wav"
            -P ${expect_script} -- ${run_tool} $<TARGET_FILE:auqenc> /?)
  set_tests_properties(auqenc_slash_question_prints_the_help PROPERTIES LABELS cli TIMEOUT ${QX_CASE_TIME_LIMIT})
endif()
# The tools' AUQ reader past 2 GiB (the blocks beyond it are counted) and
# past 4 GiB (what the container's 32-bit positions cannot reach is said),
# on sparse files that take no room.
add_test(NAME large_auq_files_are_prepared
  COMMAND sh -c "python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/large_auq.py ${example}/example.auq 2.5 ${example}/big_2g.auq && python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/large_auq.py ${example}/example.auq 4.5 ${example}/big_4g.auq")
set_tests_properties(large_auq_files_are_prepared PROPERTIES FIXTURES_REQUIRED example_auq FIXTURES_SETUP large_auq
                     LABELS cli TIMEOUT ${QX_CASE_TIME_LIMIT})
qxplay_test(qxplay_info_reads_an_auq_file_past_2_gib
  EXPECT -DEXPECT_STATUS=0 "-DEXPECT_STDOUT=size: 2688[0-9]+ bytes.*\nlength: 2709504 samples, 1:01.440\n"
  RUN ${example}/big_2g.auq --info)
qxplay_test(qxplay_info_says_what_lies_past_4_gib
  EXPECT -DEXPECT_STATUS=0
         "-DEXPECT_STDOUT=note: the file is over 4 GiB; the container addresses its first 4 GiB only\r?\nAUQ file: lossless.*\nlength: 1354752 samples"
  RUN ${example}/big_4g.auq --info)
set_tests_properties(qxplay_info_reads_an_auq_file_past_2_gib qxplay_info_says_what_lies_past_4_gib PROPERTIES
                     FIXTURES_REQUIRED large_auq)
# A refused file is named with the reason its loader or the container
# reader gives.
add_test(NAME qxplay_names_why_a_file_is_refused
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/refusal_reasons.py ${CMAKE_BINARY_DIR}/refusal_reasons_test
                 $<TARGET_FILE:qxplay> ${run_tool})
set_tests_properties(qxplay_names_why_a_file_is_refused PROPERTIES LABELS cli TIMEOUT 120)
# Module --info: headers, sizes, trimmed titles, rendered durations.
qx_time_limit(long_tool_time_limit 120)
add_test(NAME qxplay_info_of_modules
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/module_info.sh ${CMAKE_BINARY_DIR}/module_info_test
                 $<TARGET_FILE:make_example_mod> $<TARGET_FILE:qxplay> ${run_tool})
set_tests_properties(qxplay_info_of_modules PROPERTIES LABELS cli TIMEOUT ${long_tool_time_limit})
if(NOT CMAKE_CROSSCOMPILING)
  # Progress lines on a terminal name the file.
  add_test(NAME qxplay_progress_names_the_file
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/progress_names.py "forever.fake -> "
                   -- $<TARGET_FILE:qxplay> ${cli_data}/forever.fake -o ${cli_data}/progress.wav -f --max-seconds 600
                   ${fake_plugin})
  add_test(NAME auqenc_progress_names_the_file
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/progress_names.py "long.wav -> "
                   -- sh -c "python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/long_wav.py ${example}/example.wav 600 > ${names_folder}/long.wav && $<TARGET_FILE:auqenc> ${names_folder}/long.wav -f")
  set_tests_properties(qxplay_progress_names_the_file auqenc_progress_names_the_file PROPERTIES LABELS cli TIMEOUT ${long_tool_time_limit})
  set_tests_properties(auqenc_progress_names_the_file PROPERTIES FIXTURES_REQUIRED example_wav)
endif()
