# The ThreadSanitizer build of the thread tests (VESK_TSAN), on the same core as every other
# build: the worker and callback unit tests, the fixtures that start threads, run by the tool the
# fixtures use, the lowering tests that lower on two threads, the compiles that run compile-time
# code or emit shaders on two threads, two check sessions, and two native builds and two register
# allocations on two threads.
# Target vesk_thread_tests_all builds only these.
find_package(GTest REQUIRED)
add_custom_target(vesk_thread_tests_all)
set(VESK_TSAN_ENV "TSAN_OPTIONS=halt_on_error=1:exitcode=66")
include(GoogleTest)

add_library(vesk_ffi_testlib SHARED vm/ffi_lib.c)
target_compile_options(vesk_ffi_testlib PRIVATE -fvisibility=hidden)
vesk_test_program(vesk_thread_tests vm/workers_test.cpp vm/callbacks_test.cpp)
target_include_directories(vesk_thread_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vesk_thread_tests PRIVATE vesk_ffi_testlib GTest::gtest GTest::gtest_main)
gtest_discover_tests(vesk_thread_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")

vesk_test_program(vesk_vm_run tools/vm_run.cpp)
add_dependencies(vesk_vm_run vesk_ffi_testlib)
foreach(name workers worker_trap worker_fault thread_any thread_refused one_thread callbacks)
  set(stem ${CMAKE_CURRENT_SOURCE_DIR}/e2e/ffi/${name})
  add_test(NAME tsan/e2e/ffi/${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_fixture.sh ${stem} $<TARGET_FILE:vesk_vm_run>)
  set_tests_properties(tsan/e2e/ffi/${name} PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")
endforeach()

vesk_test_program(vesk_lower_thread_tests lower/lowering_test.cpp lower/statements_test.cpp lower/vec_lower_test.cpp)
target_include_directories(vesk_lower_thread_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vesk_lower_thread_tests PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(vesk_lower_thread_tests TEST_FILTER "LowerThreads.*:StatementLowering.TwoThreads*:VecLowering.TestMaskIsFixedWhenTheRunStarts"
  DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")

add_library(vesk_ct_marker SHARED comptime/marker_lib.c)
vesk_test_program(vesk_comptime_thread_tests comptime/comptime_test.cpp)
target_include_directories(vesk_comptime_thread_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vesk_comptime_thread_tests PRIVATE GTest::gtest GTest::gtest_main)
target_compile_definitions(vesk_comptime_thread_tests PRIVATE VESK_CT_MARKER_LIB="$<TARGET_FILE:vesk_ct_marker>")
add_dependencies(vesk_comptime_thread_tests vesk_ct_marker)
add_test(NAME tsan/comptime/two_threads
  COMMAND vesk_comptime_thread_tests --gtest_filter=Comptime.TwoThreads*:ComptimeReflection.TwoThreads*:Comptime.FuelIsPerThread*)
set_tests_properties(tsan/comptime/two_threads PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")

# Two native builds on two threads, with settings of their own.
vesk_test_program(vesk_native_thread_tests x64/native_threads_test.cpp arm64/native_threads_test.cpp)
target_link_libraries(vesk_native_thread_tests PRIVATE GTest::gtest GTest::gtest_main)
add_test(NAME tsan/x64/two_builds COMMAND vesk_native_thread_tests --gtest_filter=NativeThreads.*)
add_test(NAME tsan/arm64/two_builds COMMAND vesk_native_thread_tests --gtest_filter=A64NativeThreads.*)
set_tests_properties(tsan/x64/two_builds tsan/arm64/two_builds PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")
# Two register allocations on two threads.
vesk_test_program(vesk_ra_thread_tests x64/regalloc_threads_test.cpp)
target_link_libraries(vesk_ra_thread_tests PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(vesk_ra_thread_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")

# Two check sessions on two threads, compile-time code running in both.
vesk_test_program(vesk_session_thread_tests compile/check_session_test.cpp)
target_link_libraries(vesk_session_thread_tests PRIVATE GTest::gtest GTest::gtest_main)
add_test(NAME tsan/compile/two_sessions COMMAND vesk_session_thread_tests --gtest_filter=CheckSession.TwoThreads*)
set_tests_properties(tsan/compile/two_sessions PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")

# Two compiles on two threads, each emitting its module's shaders in machines of its own.
vesk_test_program(vesk_shader_thread_tests compile/shader_emit_test.cpp)
target_include_directories(vesk_shader_thread_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vesk_shader_thread_tests PRIVATE GTest::gtest GTest::gtest_main)
target_compile_definitions(vesk_shader_thread_tests PRIVATE VESK_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
add_test(NAME tsan/compile/shader_threads COMMAND vesk_shader_thread_tests --gtest_filter=ShaderThreads.*)
set_tests_properties(tsan/compile/shader_threads PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")

# The programs of e2e/threads, each run by vesk under the sanitizer, which stops at the first
# race it sees; a heap that says no returns null, as the program that runs out of memory needs.
file(GLOB VESK_TSAN_THREAD_PROGRAMS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/threads/*.vesk)
foreach(program IN LISTS VESK_TSAN_THREAD_PROGRAMS)
  get_filename_component(name ${program} NAME_WE)
  add_test(NAME tsan/e2e/threads/${name}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_fixture.sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/threads/${name}
      $<TARGET_FILE:vesk>)
  set_tests_properties(tsan/e2e/threads/${name} PROPERTIES TIMEOUT 300 LABELS threads
    ENVIRONMENT "${VESK_TSAN_ENV}:allocator_may_return_null=1;LD_LIBRARY_PATH=$<TARGET_FILE_DIR:vesk_ffi_testlib>")
endforeach()

# A host of the embeddable library on two threads, instances of one context loading, hitting the
# program cache and running at once.
add_executable(vesk_embed_host_threads embed/host_threads.cpp)
target_link_libraries(vesk_embed_host_threads PRIVATE veskvm100 Threads::Threads)
target_include_directories(vesk_embed_host_threads PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_test(NAME tsan/embed/threads_host COMMAND vesk_embed_host_threads 3)
set_tests_properties(tsan/embed/threads_host PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")
# Two embedded loads of a script with shaders, emitting at once on two host threads.
add_executable(vesk_embed_shader_host embed/host_shaders.cpp)
target_link_libraries(vesk_embed_shader_host PRIVATE veskvm100 Threads::Threads)
target_include_directories(vesk_embed_shader_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_test(NAME tsan/embed/shader_threads
  COMMAND vesk_embed_shader_host ${CMAKE_SOURCE_DIR}/stdlib ${CMAKE_CURRENT_SOURCE_DIR}/e2e/shaders 2)
set_tests_properties(tsan/embed/shader_threads PROPERTIES TIMEOUT 300 LABELS threads ENVIRONMENT "${VESK_TSAN_ENV}")

add_dependencies(vesk_thread_tests_all vesk_thread_tests vesk_vm_run vesk_lower_thread_tests vesk_comptime_thread_tests
  vesk_native_thread_tests vesk_ra_thread_tests vesk_session_thread_tests vesk_shader_thread_tests vesk
  vesk_rt_sources vesk_ffi_testlib vesk_embed_host_threads vesk_embed_shader_host)
