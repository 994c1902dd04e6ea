# The orvo targets on a Linux x86-64 host: vesk_orvo_run serves the kernel calls of orvo
# programs in its own process (tests/tools/orvo_kernel.h), which the differential harness,
# the file checks and the thread test run them under. An orvo program lives at fixed addresses
# that the sanitizers' shadow memory takes, so the harness carries no sanitizer runtime: its
# options replace the sanitizer build's.
set(VESK_ORVO_OPTIONS -Wall -Wextra -Wno-unused-parameter)
add_library(vesk_orvo_kernel STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tools/orvo_kernel.cpp)
set_property(TARGET vesk_orvo_kernel PROPERTY COMPILE_OPTIONS ${VESK_ORVO_OPTIONS})
add_executable(vesk_orvo_run ${CMAKE_CURRENT_SOURCE_DIR}/tools/orvo_run.cpp)
set_property(TARGET vesk_orvo_run PROPERTY COMPILE_OPTIONS ${VESK_ORVO_OPTIONS})
set_property(TARGET vesk_orvo_run PROPERTY LINK_OPTIONS "")
target_link_libraries(vesk_orvo_run PRIVATE vesk_orvo_kernel)
# Every run fixture and example built for orvo at -O0 and optimised with each kernel entry,
# against the VM's expectations (about 5 s); the files, messages, thunks and kernel calls.
add_test(NAME native/orvo_differential
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/differential.py --vesk $<TARGET_FILE:vesk>
    --tac-build $<TARGET_FILE:vesk_tac_build> --host-out $<TARGET_FILE:vesk_host_out>
    --ffi-lib $<TARGET_FILE:vesk_ffi_native> --run-counted $<TARGET_FILE:vesk_run_counted> --source ${CMAKE_SOURCE_DIR}
    --target orvo --orvo-run $<TARGET_FILE:vesk_orvo_run>)
add_test(NAME native/orvo_builds
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/orvo/orvo_build.py $<TARGET_FILE:vesk>
    $<TARGET_FILE:vesk_orvo_run> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/orvo_differential native/orvo_builds PROPERTIES LABELS "e2e;native" TIMEOUT 600
  ENVIRONMENT "${VESK_TEST_ENV}")
# The random-program tester's orvo legs over a fixed range of seeds (about 25 s on two cores),
# against the VM at -O0 and optimised.
add_test(NAME native/orvo_seeds
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/difftest/run.py --vesk $<TARGET_FILE:vesk>
    --orvo-run $<TARGET_FILE:vesk_orvo_run> --legs vm,vm-O0,orvo,orvo-O0 --seed 1 --count 100 --jobs 2)
set_tests_properties(native/orvo_seeds PROPERTIES LABELS "e2e;native" TIMEOUT 600 PROCESSORS 2
  ENVIRONMENT "${VESK_TEST_ENV}")
# Two threads bind a library through one thunk, 200 times, each round in a fresh child.
add_executable(vesk_orvo_threads ${CMAKE_CURRENT_SOURCE_DIR}/orvo/threads_test.cpp)
set_property(TARGET vesk_orvo_threads PROPERTY COMPILE_OPTIONS ${VESK_ORVO_OPTIONS})
set_property(TARGET vesk_orvo_threads PROPERTY LINK_OPTIONS "")
target_compile_definitions(vesk_orvo_threads PRIVATE VESK_BIN="$<TARGET_FILE:vesk>")
target_link_libraries(vesk_orvo_threads PRIVATE vesk_orvo_kernel ${VESK_GTEST_LIBS} Threads::Threads)
add_test(NAME native/orvo_threads COMMAND vesk_orvo_threads)
set_tests_properties(native/orvo_threads PROPERTIES LABELS "e2e;native" TIMEOUT 300 ENVIRONMENT "${VESK_TEST_ENV}")
