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
# beside themselves as libvesk_ffi_testlib.so); the VM's tests load the one of the unit tests.
add_library(vesk_ffi_native SHARED ${CMAKE_CURRENT_SOURCE_DIR}/vm/ffi_lib.c)
set_property(TARGET vesk_ffi_native PROPERTY COMPILE_OPTIONS -fvisibility=hidden -gdwarf-4)
set_property(TARGET vesk_ffi_native PROPERTY LINK_OPTIONS "")
target_link_libraries(vesk_ffi_native PRIVATE Threads::Threads)
add_test(NAME native/differential
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/differential.py --vesk $<TARGET_FILE:vesk>
    --tac-build $<TARGET_FILE:vesk_tac_build> --host-out $<TARGET_FILE:vesk_host_out>
    --ffi-lib $<TARGET_FILE:vesk_ffi_native> --run-counted $<TARGET_FILE:vesk_run_counted> --source ${CMAKE_SOURCE_DIR})
set_tests_properties(native/differential PROPERTIES LABELS "e2e;native" TIMEOUT 900 ENVIRONMENT "${VESK_TEST_ENV}")
# wine's PE DLLs, which the win64 link check reads (the builds below would skip it without them).
find_path(VESK_WINE_DLL_DIR kernel32.dll PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
  NO_DEFAULT_PATH)
# tests/run's wine prefix, which its win64 stage then finds ready.
set(VESK_WIN64_TEST_ENV "${VESK_TEST_ENV};WINEPREFIX=${CMAKE_SOURCE_DIR}/build/wineprefix")
if(VESK_WINE_DLL_DIR)
  list(APPEND VESK_WIN64_TEST_ENV "VESK_WIN64_DLL_DIR=${VESK_WINE_DLL_DIR}")
endif()
# The tests that run wine share one persistent wine server in that prefix, started before the
# first of them and stopped after the last (see wine_server.py).
add_test(NAME native/wine_start COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/wine_server.py start)
add_test(NAME native/wine_stop COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/wine_server.py stop)
set_tests_properties(native/wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300 ENVIRONMENT "${VESK_WIN64_TEST_ENV}")
set_tests_properties(native/wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 300 ENVIRONMENT "${VESK_WIN64_TEST_ENV}")
# The same fixtures built as Windows executables and run under wine.
add_test(NAME native/differential_win64
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/differential.py --target win64 --vesk $<TARGET_FILE:vesk>
    --tac-build $<TARGET_FILE:vesk_tac_build> --host-out $<TARGET_FILE:vesk_host_out>
    --ffi-lib $<TARGET_FILE:vesk_ffi_native> --run-counted $<TARGET_FILE:vesk_run_counted> --source ${CMAKE_SOURCE_DIR})
set_tests_properties(native/differential_win64 PROPERTIES LABELS "e2e;native" TIMEOUT 900 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED wine ENVIRONMENT "${VESK_WIN64_TEST_ENV}")
# vesk test --target win64: the native half under wine agrees with the virtual machine's.
add_test(NAME native/test_target_win64
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/test_targets.py $<TARGET_FILE:vesk> win64)
set_tests_properties(native/test_target_win64 PROPERTIES LABELS "e2e;native" TIMEOUT 300 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED wine ENVIRONMENT "${VESK_WIN64_TEST_ENV}")
# And --target linux-arm64, the native half under qemu-aarch64.
add_test(NAME native/test_target_arm64
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/test_targets.py $<TARGET_FILE:vesk> linux-arm64)
set_tests_properties(native/test_target_arm64 PROPERTIES LABELS "e2e;native" TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "${VESK_TEST_ENV}")
# The win64 runtime bridge under wine: arguments, memory, clocks, pipes, the local offset.
add_test(NAME native/win64_runtime
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/win64_runtime.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/win64_runtime PROPERTIES LABELS "e2e;native" TIMEOUT 300 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED wine ENVIRONMENT "${VESK_WIN64_TEST_ENV}")
# The win64 bridge's exact codes under wine: conversions, long paths, result buffers, both error
# maps, a tree against python's reading of it, and locks against a python3 holder.
add_test(NAME native/win64_bridge
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/win64_bridge.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/win64_bridge PROPERTIES LABELS "e2e;native" TIMEOUT 300 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED wine ENVIRONMENT "${VESK_WIN64_TEST_ENV}")
# The random-program tester's Windows legs under wine, optimised and at -O0, over a short range
# of seeds (tests/difftest/run.py --legs vm,c,w64,w64-O0 --count N runs more).
find_program(VESK_WINE wine)
if(VESK_WINE AND VESK_GCC)
  add_test(NAME native/difftest_win64
    COMMAND ${VESK_PYTHON} ${CMAKE_SOURCE_DIR}/tests/difftest/run.py --vesk $<TARGET_FILE:vesk> --cc ${VESK_GCC}
      --legs vm,c,w64,w64-O0 --seed 1 --count 40 --jobs 2)
  set_tests_properties(native/difftest_win64 PROPERTIES LABELS "e2e;native" TIMEOUT 900 PROCESSORS 2
    FIXTURES_REQUIRED wine ENVIRONMENT "${VESK_WIN64_TEST_ENV}")
endif()
# Vesk DLLs called by mingw-built C hosts under wine, against C twins built here.
add_test(NAME native/win64_dll
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/win64_dll.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/win64_dll PROPERTIES LABELS "e2e;native" TIMEOUT 300 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED wine ENVIRONMENT "${VESK_WIN64_TEST_ENV}")
# Icons, version blocks and the windowed subsystem, read back by pefile and llvm-objdump.
add_test(NAME native/win64_resources
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/win64_resources.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/win64_resources PROPERTIES LABELS "e2e;native" TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "${VESK_TEST_ENV}")
# The programs that call C (the test library built by mingw gcc as a DLL) and the thread
# programs, as win64 executables under wine.
add_test(NAME native/win64_native
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/win64_native.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/win64_native PROPERTIES LABELS "e2e;native" TIMEOUT 600 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED wine ENVIRONMENT "${VESK_WIN64_TEST_ENV}")
# The DLLs a win64 build copies beside its executable, from a home of fake DLLs.
add_test(NAME native/win64_copies
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/win64_copies.py $<TARGET_FILE:vesk>)
set_tests_properties(native/win64_copies PROPERTIES LABELS "e2e;native" TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "${VESK_TEST_ENV}")
# The link check against wine's DLLs (its own reader against pefile's), and pefile over images.
add_test(NAME native/link_check
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/link_check.py $<TARGET_FILE:vesk>
    $<TARGET_FILE:vesk_pe_exports_dump> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/link_check PROPERTIES LABELS "e2e;native" TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "${VESK_TEST_ENV}")
# UEFI applications booted by OVMF under qemu (about 12 s: two boots), their images by pefile,
# and the build's refusals.
add_test(NAME native/uefi_boot
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/uefi_boot.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/uefi_boot PROPERTIES LABELS "e2e;native" TIMEOUT 600 SKIP_RETURN_CODE 77
  ENVIRONMENT "${VESK_TEST_ENV}")
# The build command's texts and files, the ELF files by the system's tools, native traps, and
# integer selection against gcc-compiled twins.
add_test(NAME native/build_command
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/build_command.py $<TARGET_FILE:vesk> $<TARGET_FILE:vesk_vm_run>)
add_test(NAME native/elf_files
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/elf_files.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR})
add_test(NAME native/traps COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/traps.py $<TARGET_FILE:vesk>
  $<TARGET_FILE:vesk_tac_build>)
add_test(NAME native/select_twins
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/select_twins.py $<TARGET_FILE:vesk>
    $<TARGET_FILE:vesk_tac_build> $<TARGET_FILE:vesk_host_out> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/build_command native/elf_files native/traps native/select_twins PROPERTIES
  LABELS "e2e;native" TIMEOUT 600 ENVIRONMENT "${VESK_TEST_ENV}")
# The Linux bridge's constants and records against the C compilers of x86-64 and AArch64.
add_test(NAME native/bridge_probe COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/bridge_probe.py
  ${CMAKE_SOURCE_DIR})
set_tests_properties(native/bridge_probe PROPERTIES LABELS "e2e;native" TIMEOUT 120)
# The two-bridge differential harness: each program of tests/native/bridge prints what the
# runtime bridge gives it, built for Linux and run here and run by vesk run, the runtime linked
# in and imported from the library; the same programs built for win64 under wine.
add_test(NAME native/bridge COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/bridge/run.py
  --vesk $<TARGET_FILE:vesk> --legs linux,vm --jobs 2)
set_tests_properties(native/bridge PROPERTIES LABELS "e2e;native" TIMEOUT 300 PROCESSORS 2 ENVIRONMENT "${VESK_TEST_ENV}")
add_test(NAME native/bridge_win64 COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/bridge/run.py
  --vesk $<TARGET_FILE:vesk> --legs win64 --jobs 2)
set_tests_properties(native/bridge_win64 PROPERTIES LABELS "e2e;native" TIMEOUT 300 PROCESSORS 2 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED wine ENVIRONMENT "${VESK_WIN64_TEST_ENV}")
# The export tables of every platform's bridge, source and built library, held to the 112
# names, with what each lacks listed.
add_test(NAME native/bridge_exports COMMAND ${VESK_PYTHON} ${CMAKE_SOURCE_DIR}/tests/tools/bridge_exports.py
  ${CMAKE_SOURCE_DIR} $<TARGET_FILE_DIR:vesk>/lib)
set_tests_properties(native/bridge_exports PROPERTIES LABELS "e2e;native" TIMEOUT 120 ENVIRONMENT "${VESK_TEST_ENV}")
# The bridge against python3: a tree against os.walk, flock against a holder, arguments, a
# child's environment, randomness, zone offsets against zoneinfo, two copies of the bridge.
add_test(NAME native/bridge_oracles COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/bridge/oracles.py
  --vesk $<TARGET_FILE:vesk> --legs linux --python ${VESK_PYTHON})
set_tests_properties(native/bridge_oracles PROPERTIES LABELS "e2e;native" TIMEOUT 300 ENVIRONMENT "${VESK_TEST_ENV}")
add_test(NAME native/bridge_oracles_win64 COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/bridge/oracles.py
  --vesk $<TARGET_FILE:vesk> --legs win64 --python ${VESK_PYTHON})
set_tests_properties(native/bridge_oracles_win64 PROPERTIES LABELS "e2e;native" TIMEOUT 300 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED wine ENVIRONMENT "${VESK_WIN64_TEST_ENV}")
# Shared objects, relocatable objects and interface files that vesk build writes, in use with
# gcc, ld.lld, the loader and a C host; vesk lib check over pairs of texts and rebuilt libraries.
add_test(NAME native/libraries
  COMMAND ${VESK_PYTHON} ${CMAKE_SOURCE_DIR}/tests/writers/libraries.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR})
set_tests_properties(native/libraries PROPERTIES LABELS "e2e;native" TIMEOUT 600 ENVIRONMENT "${VESK_TEST_ENV}")
# String programs under valgrind's memcheck, with the runtime's string functions and with the
# inline sequences that stand in for them (about 6 s on two cores; skipped without valgrind).
add_test(NAME native/memcheck
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/valgrind.py --vesk $<TARGET_FILE:vesk>
    --tac-build $<TARGET_FILE:vesk_tac_build> --host-out $<TARGET_FILE:vesk_host_out>
    --run-counted $<TARGET_FILE:vesk_run_counted> --source ${CMAKE_SOURCE_DIR} --jobs 2)
set_tests_properties(native/memcheck PROPERTIES LABELS "e2e;native" TIMEOUT 600 SKIP_RETURN_CODE 77
  ENVIRONMENT "${VESK_TEST_ENV}")
# The thread programs as optimised executables, under memcheck too (about 10 s on two cores;
# threads_native.py --all adds -O0 builds and the three that can spin for seconds under it).
add_test(NAME native/threads
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/threads_native.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR}
    $<TARGET_FILE:vesk_ffi_native>)
set_tests_properties(native/threads PROPERTIES LABELS "e2e;native" TIMEOUT 600 SKIP_RETURN_CODE 77 PROCESSORS 2
  ENVIRONMENT "${VESK_TEST_ENV}")
# The planner's unit tests build random listings natively through it.
add_dependencies(vesk_unit_tests vesk_tac_build)
target_compile_definitions(vesk_unit_tests PRIVATE VESK_TAC_BUILD="$<TARGET_FILE:vesk_tac_build>")
# The AArch64 leg: the same fixtures built with --target linux-arm64 and run under qemu-aarch64,
# the host and test libraries built by the cross compiler. Without the cross tools it says so
# and passes.
find_program(VESK_AARCH64_CC aarch64-linux-gnu-gcc)
find_program(VESK_QEMU_AARCH64 qemu-aarch64)
if(VESK_AARCH64_CC AND VESK_QEMU_AARCH64 AND EXISTS /usr/aarch64-linux-gnu/lib)
  set(VESK_ARM64_DIR ${CMAKE_CURRENT_BINARY_DIR}/arm64)
  add_custom_command(OUTPUT ${VESK_ARM64_DIR}/__host__out.so ${VESK_ARM64_DIR}/vesk_ffi_testlib.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_ARM64_DIR}
    COMMAND ${VESK_AARCH64_CC} -shared -fPIC -fvisibility=hidden -O1 -o ${VESK_ARM64_DIR}/__host__out.so
      ${CMAKE_CURRENT_SOURCE_DIR}/native/host_out.c
    COMMAND ${VESK_AARCH64_CC} -shared -fPIC -fvisibility=hidden -O1 -pthread -o ${VESK_ARM64_DIR}/vesk_ffi_testlib.so
      ${CMAKE_CURRENT_SOURCE_DIR}/vm/ffi_lib.c
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/native/host_out.c ${CMAKE_CURRENT_SOURCE_DIR}/vm/ffi_lib.c VERBATIM)
  add_custom_target(vesk_native_libs_arm64 ALL DEPENDS ${VESK_ARM64_DIR}/__host__out.so ${VESK_ARM64_DIR}/vesk_ffi_testlib.so)
  add_test(NAME native/differential_arm64
    COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/differential.py --vesk $<TARGET_FILE:vesk>
      --tac-build $<TARGET_FILE:vesk_tac_build> --host-out ${VESK_ARM64_DIR}/__host__out.so
      --ffi-lib ${VESK_ARM64_DIR}/vesk_ffi_testlib.so --run-counted $<TARGET_FILE:vesk_run_counted>
      --source ${CMAKE_SOURCE_DIR} --target linux-arm64)
  set_tests_properties(native/differential_arm64 PROPERTIES LABELS "e2e;native" TIMEOUT 900 ENVIRONMENT "${VESK_TEST_ENV}")
  # The AArch64 files by readelf, llvm-readobj and their own layout, far data and a deep stack
  # under qemu; native traps, stack overflows through large frames included.
  add_test(NAME native/elf_files_arm64
    COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/elf_files.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR}
      linux-arm64)
  add_test(NAME native/traps_arm64 COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/traps.py
    $<TARGET_FILE:vesk> $<TARGET_FILE:vesk_tac_build> linux-arm64)
  # Integer, float and byte selection against the C twins built for AArch64.
  add_test(NAME native/select_twins_arm64
    COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/select_twins.py $<TARGET_FILE:vesk>
      $<TARGET_FILE:vesk_tac_build> ${VESK_ARM64_DIR}/__host__out.so ${CMAKE_SOURCE_DIR} linux-arm64)
  # The lowered expressions of expr_twin.py built into AArch64 executables, optimised and at
  # -O0, against their C twin.
  add_test(NAME native/expr_twin_arm64
    COMMAND ${VESK_PYTHON} ${CMAKE_SOURCE_DIR}/tests/tools/expr_twin.py --native linux-arm64 --vesk $<TARGET_FILE:vesk>
      --seed 11 --operands 8)
  add_test(NAME native/threads_arm64
    COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/threads_native.py $<TARGET_FILE:vesk> ${CMAKE_SOURCE_DIR}
      ${VESK_ARM64_DIR}/vesk_ffi_testlib.so linux-arm64)
  set_tests_properties(native/elf_files_arm64 native/traps_arm64 native/select_twins_arm64 native/expr_twin_arm64
    native/threads_arm64 PROPERTIES
    LABELS "e2e;native" TIMEOUT 600 ENVIRONMENT "${VESK_TEST_ENV}")
  # The bridge's programs built for AArch64, with the same Linux source, under qemu.
  add_test(NAME native/bridge_arm64 COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/native/bridge/run.py
    --vesk $<TARGET_FILE:vesk> --legs arm64 --jobs 2)
  set_tests_properties(native/bridge_arm64 PROPERTIES LABELS "e2e;native" TIMEOUT 300 PROCESSORS 2
    ENVIRONMENT "${VESK_TEST_ENV}")
  # The C twin of the native programs built for AArch64: what they expect holds there too.
  add_custom_command(OUTPUT ${VESK_ARM64_DIR}/vesk_ffi_twin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_ARM64_DIR}
    COMMAND ${VESK_AARCH64_CC} -O1 -pthread -o ${VESK_ARM64_DIR}/vesk_ffi_twin ${CMAKE_CURRENT_SOURCE_DIR}/vm/ffi_twin.c
      ${CMAKE_CURRENT_SOURCE_DIR}/vm/ffi_lib.c -lm
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/vm/ffi_twin.c ${CMAKE_CURRENT_SOURCE_DIR}/vm/ffi_lib.c VERBATIM)
  add_custom_target(vesk_ffi_twin_arm64 ALL DEPENDS ${VESK_ARM64_DIR}/vesk_ffi_twin)
  file(GENERATE OUTPUT ${VESK_ARM64_DIR}/ffi_twin.sh
    CONTENT "#!/bin/sh\nexec ${VESK_QEMU_AARCH64} -L /usr/aarch64-linux-gnu ${VESK_ARM64_DIR}/vesk_ffi_twin \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  add_test(NAME e2e/native/twins_arm64 COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/twin_check.sh
    ${VESK_ARM64_DIR}/ffi_twin.sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/native ints floats structs variadic callbacks thread_any
    libc_calls=libc maths=libm c_ints=ints c_floats=floats c_libc=promoted c_repeat=repeat c_callbacks=struct_callbacks
    c_seen=seen c_structs=structs)
  set_tests_properties(e2e/native/twins_arm64 PROPERTIES LABELS e2e)
else()
  message(STATUS "aarch64-linux-gnu-gcc, qemu-aarch64 or /usr/aarch64-linux-gnu missing: the AArch64 native tests are skipped")
endif()
