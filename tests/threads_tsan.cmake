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
  ${CMAKE_SOURCE_DIR}/compiler/core/front/src_paths.cpp)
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
list(FILTER VESK_TSAN_LOWER EXCLUDE REGEX "_win32\\.cpp$|/front/(arena|platform_posix|numtext|targets)\\.cpp$")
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
