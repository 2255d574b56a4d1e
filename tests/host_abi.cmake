# The plug-ins as the real player calls them: the checking thunk, every
# alignment of the stack, the host's FPU state, ANSI paths.
qx_test(host_abi_test
  SOURCES host_abi_test.cpp
  LIBRARIES plugin_host platform)
add_dependencies(host_abi_test i_trk i_trk_forced_scalar i_trk_forced_sse2 i_trk_forced_avx2 i_auq i_auq_forced_scalar
                 i_auq_forced_sse)

if(WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  # qxplay reports a plug-in that breaks the calling convention as a fault.
  foreach(mode dirtydf dirtyx87)
    file(WRITE ${cli_data}/${mode}.fake "${mode} 2\n")
  endforeach()
  qxplay_test(qxplay_fault_direction_flag_left_set
    EXPECT -DEXPECT_STATUS=6
           "-DEXPECT_STDERR=^qxplay: plug-in fault: qx_in_get_wave_image broke the calling convention: it returned with the direction flag set"
         -DREMOVE=${cli_data}/dirtydf.wav -DEXPECT_NO_FILE=${cli_data}/dirtydf.wav
    RUN ${cli_data}/dirtydf.fake -o ${cli_data}/dirtydf.wav ${fake_plugin})
  qxplay_test(qxplay_fault_x87_stack_left_full
    EXPECT -DEXPECT_STATUS=6
           "-DEXPECT_STDERR=^qxplay: plug-in fault: qx_in_get_wave_image broke the calling convention: it left values on the x87 register stack"
         -DREMOVE=${cli_data}/dirtyx87.wav -DEXPECT_NO_FILE=${cli_data}/dirtyx87.wav
    RUN ${cli_data}/dirtyx87.fake -o ${cli_data}/dirtyx87.wav ${fake_plugin})
endif()
