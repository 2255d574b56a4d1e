qx_test(trk_module_test
  SOURCES trk_module_mod_test.cpp trk_module_xm_test.cpp trk_module_hostile_test.cpp
          trk_module_corpus_test.cpp
  LIBRARIES trk_module)
# Where the corpus script caches the real modules, for runs whose
# environment lacks it (Wine passes no HOME); QX_CORPUS_DIR at run time wins.
if(DEFINED ENV{QX_CORPUS_DIR} AND NOT "$ENV{QX_CORPUS_DIR}" STREQUAL "")
  set(trk_corpus_cache "$ENV{QX_CORPUS_DIR}")
else()
  set(trk_corpus_cache "$ENV{HOME}/.cache/qx-corpus-public")
endif()
target_compile_definitions(trk_module_test PRIVATE QX_CORPUS_CACHE="${trk_corpus_cache}")

# Writes the fuzz seeds of trk_load_render (run by hand; see the source).
add_executable(make_trk_seeds trk_module_seeds.cpp)
target_link_libraries(make_trk_seeds PRIVATE test_support)
qx_warnings(make_trk_seeds)
