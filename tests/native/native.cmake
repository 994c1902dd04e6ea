# Native executables against the VM: the differential harness over the run, example and
# listing fixtures, built by vesk build (and, for listings, by vesk_tac_build) and run here.
# Linux x86-64 hosts only: the programs are Linux x86-64 executables.
add_executable(vesk_tac_build ${CMAKE_CURRENT_SOURCE_DIR}/tools/tac_build.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tac/tac_read.cpp)
target_include_directories(vesk_tac_build PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tac)
target_link_libraries(vesk_tac_build PRIVATE vesk_cli)
# The library the listing fixtures print through, under the name they import.
add_library(vesk_host_out SHARED ${CMAKE_CURRENT_SOURCE_DIR}/native/host_out.c)
target_compile_options(vesk_host_out PRIVATE -fvisibility=hidden)
set_target_properties(vesk_host_out PROPERTIES PREFIX "" OUTPUT_NAME "__host__out" SUFFIX ".so")
add_test(NAME native/differential
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/native/differential.py --vesk $<TARGET_FILE:vesk>
    --tac-build $<TARGET_FILE:vesk_tac_build> --host-out $<TARGET_FILE:vesk_host_out> --source ${CMAKE_SOURCE_DIR})
set_tests_properties(native/differential PROPERTIES LABELS "e2e;native" TIMEOUT 900 ENVIRONMENT "${VESK_TEST_ENV}")
