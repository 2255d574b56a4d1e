# The public module corpus played through i_trk for the reference durations.
# Skipped (with a message) when the cache of ../shared/corpus/fetch.sh is
# absent; QX_CORPUS_DIR at run time overrides the cache folder.
qx_test(trk_corpus_test SOURCES trk_corpus_test.cpp LIBRARIES plugin_host trk_playback LABELS corpus)
add_dependencies(trk_corpus_test i_trk)
if(DEFINED ENV{QX_CORPUS_DIR} AND NOT "$ENV{QX_CORPUS_DIR}" STREQUAL "")
  set(trk_playback_corpus_cache "$ENV{QX_CORPUS_DIR}")
else()
  set(trk_playback_corpus_cache "$ENV{HOME}/.cache/qx-corpus-public")
endif()
target_compile_definitions(trk_corpus_test PRIVATE QX_CORPUS_CACHE="${trk_playback_corpus_cache}")
