qx_test(auq_kernels_test SOURCES auq_kernels_test.cpp LIBRARIES auq_kernels)
