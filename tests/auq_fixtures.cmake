# The shared AUQ conformance files through i_auq as the host loads it, in
# each of its kernel builds (skipped when the shared folder is absent).
qx_test(auq_fixtures_test
  SOURCES auq_fixtures_test.cpp
  LIBRARIES plugin_host)
add_dependencies(auq_fixtures_test i_auq i_auq_forced_scalar i_auq_forced_sse)
