# The cost of assuming a 4-byte aligned stack in code that may use SSE (run
# two builds side by side with bench/stack_cost.sh).
add_executable(stack_cost_bench stack_cost_bench.cpp)
target_link_libraries(stack_cost_bench PRIVATE bench_music auq_kernels plugin_host platform_host)
qx_warnings(stack_cost_bench)
qx_static_runtime(stack_cost_bench)
# It also loads the tests' forced_sse/i_auq.zmx at run time (build the tests).
add_dependencies(stack_cost_bench i_auq i_trk)
