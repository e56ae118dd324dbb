# Runs one scenario through the native plug-in and through the same plug-in built for another
# target (a Win32 DLL under wine, an ARM library under qemu) and requires the two records to be
# byte-identical.
# -D NATIVE_RUNNER= NATIVE_PLUGIN= TARGET= TARGET_RUNNER= TARGET_PLUGIN= EMULATOR= ARGUMENTS= WORK= NAME=
# ARGUMENTS are the runner's between the plug-in and the output file, split at spaces.
separate_arguments(ARGUMENTS)
set(native_out ${WORK}/native-${NAME}.bin)
set(target_out ${WORK}/${TARGET}-${NAME}.bin)
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${NATIVE_RUNNER} ${NATIVE_PLUGIN} ${ARGUMENTS} ${native_out} RESULT_VARIABLE native_rc)
if(NOT native_rc EQUAL 0)
  message(FATAL_ERROR "native run failed: ${native_rc}")
endif()
execute_process(COMMAND ${EMULATOR} ${TARGET_RUNNER} ${TARGET_PLUGIN} ${ARGUMENTS} ${target_out} RESULT_VARIABLE target_rc)
if(NOT target_rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} run failed: ${target_rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${native_out} ${target_out} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the native plug-in and the ${TARGET} one answered differently: compare ${native_out} ${target_out}")
endif()
file(SIZE ${native_out} bytes)
message(STATUS "identical: ${bytes} bytes")
