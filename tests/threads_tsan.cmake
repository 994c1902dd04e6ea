# The ThreadSanitizer build of the thread tests (VESK_TSAN): the virtual machine with the TAC
# model it runs and the few front-end parts they use, the test library, the worker and
# callback unit tests, the fixtures that start threads, run by the tool the fixtures use, and the
# lowering tests that lower on two threads. Nothing else is built, so the step stays quick.
file(GLOB VESK_TSAN_CORE CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/compiler/core/vm/*.cpp ${CMAKE_SOURCE_DIR}/compiler/core/tac/*.cpp)
list(FILTER VESK_TSAN_CORE EXCLUDE REGEX "_win32\\.cpp$")
list(APPEND VESK_TSAN_CORE ${CMAKE_SOURCE_DIR}/compiler/core/vm/ffi_sysv.S
  ${CMAKE_SOURCE_DIR}/compiler/core/front/arena.cpp ${CMAKE_SOURCE_DIR}/compiler/core/front/platform_posix.cpp
  ${CMAKE_SOURCE_DIR}/compiler/core/front/numtext.cpp ${CMAKE_SOURCE_DIR}/compiler/core/front/targets.cpp
  ${CMAKE_SOURCE_DIR}/compiler/core/front/src_paths.cpp ${CMAKE_SOURCE_DIR}/compiler/core/check/type_kinds.cpp)
add_library(vesk_tsan_core STATIC ${VESK_TSAN_CORE})
target_include_directories(vesk_tsan_core PUBLIC ${CMAKE_SOURCE_DIR}/compiler/core ${CMAKE_SOURCE_DIR}/compiler)
target_compile_definitions(vesk_tsan_core PUBLIC VESK_VERSION_TEXT="${PROJECT_VERSION}")
target_link_libraries(vesk_tsan_core PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

find_package(GTest REQUIRED)
add_library(vesk_ffi_testlib SHARED vm/ffi_lib.c)
target_compile_options(vesk_ffi_testlib PRIVATE -fvisibility=hidden)
add_executable(vesk_thread_tests vm/workers_test.cpp vm/callbacks_test.cpp tac/tac_read.cpp)
target_include_directories(vesk_thread_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tac)
target_link_libraries(vesk_thread_tests PRIVATE vesk_tsan_core vesk_ffi_testlib GTest::gtest GTest::gtest_main)
add_executable(vesk_vm_run tools/vm_run.cpp tac/tac_read.cpp ${CMAKE_SOURCE_DIR}/compiler/cli/host.cpp)
target_include_directories(vesk_vm_run PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tac)
target_link_libraries(vesk_vm_run PRIVATE vesk_tsan_core)
add_dependencies(vesk_vm_run vesk_ffi_testlib)

set(VESK_TSAN_ENV "TSAN_OPTIONS=halt_on_error=1:exitcode=66")
include(GoogleTest)
gtest_discover_tests(vesk_thread_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")
foreach(name workers worker_trap worker_fault thread_any thread_refused one_thread callbacks)
  set(stem ${CMAKE_CURRENT_SOURCE_DIR}/e2e/ffi/${name})
  add_test(NAME tsan/e2e/ffi/${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_fixture.sh ${stem} $<TARGET_FILE:vesk_vm_run>)
  set_tests_properties(tsan/e2e/ffi/${name} PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")
endforeach()

# Two lowerings on two threads: the front end, the checker and the lowering built for the
# lowering tests that start threads; only those tests run.
file(GLOB VESK_TSAN_LOWER CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/compiler/core/front/*.cpp ${CMAKE_SOURCE_DIR}/compiler/core/check/*.cpp
  ${CMAKE_SOURCE_DIR}/compiler/core/lower/*.cpp ${CMAKE_SOURCE_DIR}/compiler/core/asm/*.cpp
  ${CMAKE_SOURCE_DIR}/compiler/core/comptime/*.cpp ${CMAKE_SOURCE_DIR}/compiler/core/compile/*.cpp)
list(FILTER VESK_TSAN_LOWER EXCLUDE REGEX
  "_win32\\.cpp$|/front/(arena|platform_posix|numtext|targets)\\.cpp$|/check/type_kinds\\.cpp$")
add_library(vesk_tsan_lower STATIC ${VESK_TSAN_LOWER})
target_link_libraries(vesk_tsan_lower PUBLIC vesk_tsan_core)
add_executable(vesk_lower_thread_tests lower/lowering_test.cpp lower/statements_test.cpp lower/vec_lower_test.cpp
  lower/lower_harness.cpp)
target_include_directories(vesk_lower_thread_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/lower)
target_link_libraries(vesk_lower_thread_tests PRIVATE vesk_tsan_lower GTest::gtest GTest::gtest_main)
gtest_discover_tests(vesk_lower_thread_tests TEST_FILTER "LowerThreads.*:StatementLowering.TwoThreads*:VecLowering.TestMaskIsFixedWhenTheRunStarts"
  DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")
# Two compiles on two threads, each running its module's compile-time code: the whole core, for
# compile-time evaluation parses, checks, lowers and runs.
add_library(vesk_ct_marker SHARED comptime/marker_lib.c)
add_executable(vesk_comptime_thread_tests comptime/comptime_test.cpp)
target_include_directories(vesk_comptime_thread_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vesk_comptime_thread_tests PRIVATE vesk_tsan_lower GTest::gtest GTest::gtest_main)
target_compile_definitions(vesk_comptime_thread_tests PRIVATE VESK_CT_MARKER_LIB="$<TARGET_FILE:vesk_ct_marker>")
add_dependencies(vesk_comptime_thread_tests vesk_ct_marker)
add_test(NAME tsan/comptime/two_threads
  COMMAND vesk_comptime_thread_tests --gtest_filter=Comptime.TwoThreads*:ComptimeReflection.TwoThreads*:Comptime.FuelIsPerThread*)
set_tests_properties(tsan/comptime/two_threads PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")
# Two native builds on two threads, with settings of their own: the back end and the writers
# over the core that compiles the programs.
file(GLOB VESK_TSAN_NATIVE CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/compiler/core/x64/*.cpp ${CMAKE_SOURCE_DIR}/compiler/core/writers/*.cpp)
list(FILTER VESK_TSAN_NATIVE EXCLUDE REGEX "_win32\\.cpp$")
add_library(vesk_tsan_native STATIC ${VESK_TSAN_NATIVE})
target_link_libraries(vesk_tsan_native PUBLIC vesk_tsan_lower)
add_executable(vesk_native_thread_tests x64/native_threads_test.cpp)
target_include_directories(vesk_native_thread_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vesk_native_thread_tests PRIVATE vesk_tsan_native GTest::gtest GTest::gtest_main)
add_test(NAME tsan/x64/two_builds COMMAND vesk_native_thread_tests)
set_tests_properties(tsan/x64/two_builds PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")
# Two register allocations on two threads: the allocator needs nothing but the heap.
add_executable(vesk_ra_thread_tests x64/regalloc_threads_test.cpp x64/ra_case.cpp
  ${CMAKE_SOURCE_DIR}/compiler/core/x64/regalloc.cpp)
target_include_directories(vesk_ra_thread_tests PRIVATE ${CMAKE_SOURCE_DIR}/compiler/core ${CMAKE_CURRENT_SOURCE_DIR}/x64)
target_link_libraries(vesk_ra_thread_tests PRIVATE Threads::Threads GTest::gtest GTest::gtest_main)
gtest_discover_tests(vesk_ra_thread_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")

# vesk itself over the parts above, so that the programs of the thread fixtures run here as
# `vesk run` runs them, with the standard library and the runtime sources of the tree. Only the
# command line and the formatter are compiled for it.
file(GLOB VESK_TSAN_CLI CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/compiler/cli/*.cpp ${CMAKE_SOURCE_DIR}/compiler/core/format/*.cpp)
list(FILTER VESK_TSAN_CLI EXCLUDE REGEX "_win32\\.cpp$")
add_executable(vesk_tsan ${VESK_TSAN_CLI})
target_include_directories(vesk_tsan PRIVATE ${CMAKE_SOURCE_DIR}/compiler)
target_link_libraries(vesk_tsan PRIVATE vesk_tsan_native)
# The programs of e2e/threads, each run by that vesk under the sanitizer, which stops at the
# first race it sees; a heap that says no returns null, as the program that runs out of memory
# needs.
file(GLOB VESK_TSAN_THREAD_PROGRAMS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/threads/*.vesk)
foreach(program IN LISTS VESK_TSAN_THREAD_PROGRAMS)
  get_filename_component(name ${program} NAME_WE)
  add_test(NAME tsan/e2e/threads/${name}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_fixture.sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/threads/${name}
      $<TARGET_FILE:vesk_tsan>)
  set_tests_properties(tsan/e2e/threads/${name} PROPERTIES TIMEOUT 300 LABELS threads
    ENVIRONMENT "${VESK_TSAN_ENV}:allocator_may_return_null=1;LD_LIBRARY_PATH=$<TARGET_FILE_DIR:vesk_ffi_testlib>")
endforeach()
