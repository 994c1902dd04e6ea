# Native executables against the VM: the differential harness over the run, example and
# listing fixtures, built by vesk build (and, for listings, by vesk_tac_build) and run here.
# Linux x86-64 hosts only: the programs are Linux x86-64 executables.
vesk_test_program(vesk_tac_build tools/tac_build.cpp)
# The library the listing fixtures print through, under the name they import.
# The native programs that load it carry no sanitizer runtime, so neither does it: its options
# replace the sanitizer build's. Their debug information is DWARF 4, which valgrind reads
# whichever compiler built them.
add_library(vesk_host_out SHARED ${CMAKE_CURRENT_SOURCE_DIR}/native/host_out.c)
set_property(TARGET vesk_host_out PROPERTY COMPILE_OPTIONS -fvisibility=hidden -gdwarf-4)
set_property(TARGET vesk_host_out PROPERTY LINK_OPTIONS "")
set_target_properties(vesk_host_out PROPERTIES PREFIX "" OUTPUT_NAME "__host__out" SUFFIX ".so")
# The test library of the C calls, built the same way for the native programs (which find it
# beside themselves as vesk_ffi_testlib.so); the VM's tests load the one of the unit tests.
add_library(vesk_ffi_native SHARED ${CMAKE_CURRENT_SOURCE_DIR}/vm/ffi_lib.c)
set_property(TARGET vesk_ffi_native PROPERTY COMPILE_OPTIONS -fvisibility=hidden -gdwarf-4)
set_property(TARGET vesk_ffi_native PROPERTY LINK_OPTIONS "")
target_link_libraries(vesk_ffi_native PRIVATE Threads::Threads)
add_test(NAME native/differential
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/native/differential.py --vesk $<TARGET_FILE:vesk>
    --tac-build $<TARGET_FILE:vesk_tac_build> --host-out $<TARGET_FILE:vesk_host_out>
    --ffi-lib $<TARGET_FILE:vesk_ffi_native> --run-counted $<TARGET_FILE:vesk_run_counted> --source ${CMAKE_SOURCE_DIR})
set_tests_properties(native/differential PROPERTIES LABELS "e2e;native" TIMEOUT 900 ENVIRONMENT "${VESK_TEST_ENV}")
# The build command's texts and files, the ELF files by the system's tools, native traps, and
# integer selection against gcc-compiled twins.
add_test(NAME native/build_command
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/native/build_command.py $<TARGET_FILE:vesk> $<TARGET_FILE:vesk_vm_run>)
add_test(NAME native/elf_files
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/native/elf_files.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR})
add_test(NAME native/traps COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/native/traps.py $<TARGET_FILE:vesk>
  $<TARGET_FILE:vesk_tac_build>)
add_test(NAME native/select_twins
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/native/select_twins.py $<TARGET_FILE:vesk>
    $<TARGET_FILE:vesk_tac_build> $<TARGET_FILE:vesk_host_out> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/build_command native/elf_files native/traps native/select_twins PROPERTIES
  LABELS "e2e;native" TIMEOUT 600 ENVIRONMENT "${VESK_TEST_ENV}")
# Shared objects, relocatable objects and interface files that vesk build writes, in use with
# gcc, ld.lld, the loader and a C host; vesk lib check over pairs of texts and rebuilt libraries.
add_test(NAME native/libraries
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/writers/libraries.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/libraries PROPERTIES LABELS "e2e;native" TIMEOUT 600 ENVIRONMENT "${VESK_TEST_ENV}")
# String programs under valgrind's memcheck, with the runtime's string functions and with the
# inline sequences that stand in for them (about 6 s on two cores; skipped without valgrind).
add_test(NAME native/memcheck
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/native/valgrind.py --vesk $<TARGET_FILE:vesk>
    --tac-build $<TARGET_FILE:vesk_tac_build> --host-out $<TARGET_FILE:vesk_host_out>
    --run-counted $<TARGET_FILE:vesk_run_counted> --source ${CMAKE_SOURCE_DIR} --jobs 2)
set_tests_properties(native/memcheck PROPERTIES LABELS "e2e;native" TIMEOUT 600 SKIP_RETURN_CODE 77
  ENVIRONMENT "${VESK_TEST_ENV}")
