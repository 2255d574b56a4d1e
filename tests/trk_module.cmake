qx_test(trk_module_test
  SOURCES trk_module_mod_test.cpp trk_module_xm_test.cpp trk_module_hostile_test.cpp
          trk_module_corpus_test.cpp
  LIBRARIES trk_module)
