qx_test(trk_module_test
  SOURCES trk_module_mod_test.cpp trk_module_xm_test.cpp trk_module_s3m_test.cpp trk_module_it_test.cpp
          trk_module_hostile_test.cpp
          trk_module_corpus_test.cpp
  LIBRARIES trk_module)

# Writes the fuzz seeds of trk_load_render (run by hand; see the source).
add_executable(make_trk_seeds trk_module_seeds.cpp)
target_link_libraries(make_trk_seeds PRIVATE test_support)
qx_warnings(make_trk_seeds)
# Writes the fuzz seeds of trk_load_it (run by hand; see the source).
add_executable(make_trk_it_seeds trk_module_it_seeds.cpp)
target_link_libraries(make_trk_it_seeds PRIVATE test_support)
qx_warnings(make_trk_it_seeds)

# The IT files of the corpus against a reference library's view of them
# (native builds with libxmp only).
if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(QX_XMP IMPORTED_TARGET libxmp)
  endif()
  if(QX_XMP_FOUND)
    qx_test(trk_module_it_reference_test SOURCES trk_module_it_reference_test.cpp
            LIBRARIES trk_module PkgConfig::QX_XMP LABELS corpus TIMEOUT 120)
  endif()
endif()
