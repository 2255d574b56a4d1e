# The public module corpus played through i_trk for the reference durations.
# Skipped (with a message) when the cache of ../shared/corpus/fetch.sh is
# absent; QX_CORPUS_DIR at run time overrides the cache folder.
qx_test(trk_corpus_test SOURCES trk_corpus_test.cpp LIBRARIES plugin_host trk_playback LABELS corpus)
add_dependencies(trk_corpus_test i_trk)
# The same modules: no clipped samples, no needless loss of loudness, and
# the renders that never reach the rails unchanged. Natively a case takes up
# to 4 s; under Wine the whole program (50 modules, each played through the
# plug-in and rendered once or twice more) about 45 s.
if(CMAKE_CROSSCOMPILING)
  qx_time_limit(levels_time_limit 450)
else()
  qx_time_limit(levels_time_limit 60)
endif()
qx_test(trk_corpus_levels_test SOURCES trk_corpus_levels_test.cpp LIBRARIES plugin_host trk_levels LABELS corpus
        TIMEOUT ${levels_time_limit})
add_dependencies(trk_corpus_levels_test i_trk)
