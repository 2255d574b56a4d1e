# The streaming player with streams built in the test, and i_auq's front
# loaded as the host loads it.
qx_test(auq_player_test
  SOURCES auq_player_test.cpp
  LIBRARIES auq_player)
