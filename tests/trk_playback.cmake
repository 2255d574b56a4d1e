qx_test(trk_playback_test
  SOURCES trk_playback_pitch_test.cpp trk_playback_sequencer_test.cpp trk_playback_effects_test.cpp
          trk_playback_mixer_test.cpp trk_playback_gain_test.cpp trk_playback_costly_test.cpp
          trk_playback_s3m_test.cpp trk_playback_it_voices_test.cpp trk_playback_it_test.cpp
  LIBRARIES trk_playback)
# Through the plug-in, loaded as the host loads it.
qx_test(trk_playback_front_test SOURCES trk_playback_front_test.cpp LIBRARIES plugin_host platform hostile_auq trk_module)
add_dependencies(trk_playback_front_test i_trk)
