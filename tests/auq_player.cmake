# The streaming player with streams built in the test, and i_auq's front
# loaded as the host loads it, playing files made by auqenc's libraries.
qx_test(auq_player_test
  SOURCES auq_player_test.cpp
  LIBRARIES auq_player)
qx_test(auq_player_front_test
  SOURCES auq_player_front_test.cpp
  LIBRARIES auqenc_encoders hostile_auq plugin_host platform)
add_dependencies(auq_player_front_test i_auq)
# The player on files shaped to make it overwork: bounded work, same output.
qx_test(auq_player_hostile_test
  SOURCES auq_player_hostile_test.cpp
  LIBRARIES auq_player hostile_auq)
# The player and the container reader over a file that fails each of its
# reads and seeks in turn.
qx_test(auq_failing_file_test
  SOURCES auq_failing_file_test.cpp
  LIBRARIES auq_player auqenc_encoders)
