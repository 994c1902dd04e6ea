# The embeddable machine's own tests: hosts built by their own compilers against the library,
# the export sets of the library and of the programs that hold the core. (The unit tests of
# the embedding's records are in embed_test.cpp, with the other unit tests.)

# The export check, against baselines built with the same options.
add_executable(vesk_export_baseline ${CMAKE_CURRENT_SOURCE_DIR}/embed/baseline.cpp)
add_library(vesk_export_baseline_so SHARED ${CMAKE_CURRENT_SOURCE_DIR}/embed/baseline.cpp)
target_compile_definitions(vesk_export_baseline_so PRIVATE VESK_BASELINE_LIBRARY)
if(VESK_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_link_options(vesk_export_baseline_so PRIVATE -shared-libasan)
endif()
if(WIN32)
  add_test(NAME embed/exports
    COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/embed/exports.py --list ${VESK_EMBED_DIR}/exports.txt
      --pe $<TARGET_FILE:veskvm100> --pe $<TARGET_FILE:vesk> --pe $<TARGET_FILE:vesk-lsp>)
  # Run by the host's Python, not under the emulator.
  set_tests_properties(embed/exports PROPERTIES LABELS embed ENVIRONMENT "${VESK_TEST_ENV}")
else()
  find_program(VESK_READELF readelf)
  if(VESK_READELF)
    add_test(NAME embed/exports
      COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/embed/exports.py --list ${VESK_EMBED_DIR}/exports.txt
        --readelf ${VESK_READELF} --elf $<TARGET_FILE:veskvm100> $<TARGET_FILE:vesk_export_baseline_so>
        --elf $<TARGET_FILE:vesk> $<TARGET_FILE:vesk_export_baseline>
        --elf $<TARGET_FILE:vesk-lsp> $<TARGET_FILE:vesk_export_baseline>)
    set_tests_properties(embed/exports PROPERTIES LABELS embed)
  else()
    vesk_missing_tool_test(embed/exports readelf)
  endif()
endif()

if(CMAKE_CROSSCOMPILING)
  # The C host built by mingw against veskvm100.dll, run under wine.
  add_executable(vesk_embed_host ${CMAKE_CURRENT_SOURCE_DIR}/embed/host.c)
  target_link_libraries(vesk_embed_host PRIVATE veskvm100)
  target_include_directories(vesk_embed_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
  set_target_properties(vesk_embed_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/${VESK_LIB_TARGET})
  add_test(NAME embed/c_host
    COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/embed/run_host.py --emulator wine $<TARGET_FILE:vesk_embed_host>
      ${CMAKE_SOURCE_DIR}/stdlib ${CMAKE_CURRENT_BINARY_DIR}/embed_c_host)
  # tests/run's win64 stage keeps one wine server alive in its prefix for every test.
  set_tests_properties(embed/c_host PROPERTIES LABELS embed TIMEOUT 600
    ENVIRONMENT "${VESK_TEST_ENV};WINEPREFIX=${CMAKE_SOURCE_DIR}/build/wineprefix")
  add_executable(vesk_embed_host_objects ${CMAKE_CURRENT_SOURCE_DIR}/embed/host_objects.c)
  target_link_libraries(vesk_embed_host_objects PRIVATE veskvm100)
  target_include_directories(vesk_embed_host_objects PRIVATE ${CMAKE_SOURCE_DIR}/include)
  set_target_properties(vesk_embed_host_objects PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/${VESK_LIB_TARGET})
  add_test(NAME embed/objects_host
    COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/embed/run_host.py --alone --emulator wine
      $<TARGET_FILE:vesk_embed_host_objects>)
  set_tests_properties(embed/objects_host PROPERTIES LABELS embed TIMEOUT 600
    ENVIRONMENT "${VESK_TEST_ENV};WINEPREFIX=${CMAKE_SOURCE_DIR}/build/wineprefix")
  return()
endif()

# The plans' slot counts against a Python twin over random types, and random values written by
# the printed writers, read back and written again, against the twin's slot arrays
# (hx_twin.py --seed N --count N runs more).
add_test(NAME embed/hx_twin
  COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/embed/hx_twin.py $<TARGET_FILE:vesk_hx_dump> $<TARGET_FILE:vesk>
    ${CMAKE_SOURCE_DIR}/stdlib --seed 3 --count 120)
set_tests_properties(embed/hx_twin PROPERTIES LABELS embed TIMEOUT 600 ENVIRONMENT "${VESK_TEST_ENV}")

# The hosts are built by gcc and g++ whatever compiler builds the library: the library's C
# interface is all they share. A library built under a sanitizer is loaded with its runtime
# first, which the hosts do not carry.
find_program(VESK_EMBED_GCC gcc)
find_program(VESK_EMBED_GXX g++)
set(VESK_EMBED_LIB_DIR ${CMAKE_BINARY_DIR}/lib/${VESK_LIB_TARGET})
set(VESK_EMBED_PRELOAD "")
set(VESK_EMBED_LINK -L${VESK_EMBED_LIB_DIR} -lveskvm100 -Wl,-rpath,${VESK_EMBED_LIB_DIR})
if(VESK_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
      OUTPUT_VARIABLE VESK_EMBED_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE VESK_EMBED_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  list(APPEND VESK_EMBED_LINK -Wl,--allow-shlib-undefined)
  set(VESK_EMBED_PRELOAD --preload ${VESK_EMBED_RUNTIME})
endif()
set(hosts "")
foreach(host c cxx)
  if(host STREQUAL "c")
    set(compiler ${VESK_EMBED_GCC})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/embed/host.c)
    set(flags -std=c11 -Wall -Wextra -Werror)
  else()
    set(compiler ${VESK_EMBED_GXX})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/embed/host_cxx.cpp)
    set(flags -std=c++17 -Wall -Wextra -Werror)
  endif()
  if(NOT compiler)
    vesk_missing_tool_test(embed/${host}_host gcc)
    continue()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/vesk_embed_host_${host})
  add_custom_command(OUTPUT ${out}
    COMMAND ${compiler} ${flags} -g -I${CMAKE_SOURCE_DIR}/include ${source} -o ${out} ${VESK_EMBED_LINK}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/include/veskvm100.h veskvm100
    COMMENT "Building the ${host} host of veskvm100 with ${compiler}")
  list(APPEND hosts ${out})
  add_test(NAME embed/${host}_host
    COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/embed/run_host.py ${VESK_EMBED_PRELOAD} ${out} ${CMAKE_SOURCE_DIR}/stdlib
      ${CMAKE_CURRENT_BINARY_DIR}/embed_${host}_host)
  set_tests_properties(embed/${host}_host PROPERTIES LABELS embed TIMEOUT 600 ENVIRONMENT "${VESK_TEST_ENV}")
endforeach()
# Component objects, dispatch, save and restore, from a C host.
if(VESK_EMBED_GCC)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/vesk_embed_host_objects)
  add_custom_command(OUTPUT ${out}
    COMMAND ${VESK_EMBED_GCC} -std=c11 -Wall -Wextra -Werror -g -I${CMAKE_SOURCE_DIR}/include
      ${CMAKE_CURRENT_SOURCE_DIR}/embed/host_objects.c -o ${out} ${VESK_EMBED_LINK}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/embed/host_objects.c ${CMAKE_SOURCE_DIR}/include/veskvm100.h veskvm100
    COMMENT "Building the objects host of veskvm100 with ${VESK_EMBED_GCC}")
  list(APPEND hosts ${out})
  add_test(NAME embed/objects_host COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/embed/run_host.py --alone
    ${VESK_EMBED_PRELOAD} ${out})
  set_tests_properties(embed/objects_host PROPERTIES LABELS embed TIMEOUT 600 ENVIRONMENT "${VESK_TEST_ENV}")
  # Random states saved and restored against a twin that builds the op stream from the var list
  # (serial_twin.py --seed N --count N runs more; a run without --seed draws one and prints it).
  set(out ${CMAKE_CURRENT_BINARY_DIR}/vesk_embed_serial_host)
  add_custom_command(OUTPUT ${out}
    COMMAND ${VESK_EMBED_GCC} -std=c11 -Wall -Wextra -Werror -g -I${CMAKE_SOURCE_DIR}/include
      ${CMAKE_CURRENT_SOURCE_DIR}/embed/serial_host.c -o ${out} ${VESK_EMBED_LINK}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/embed/serial_host.c ${CMAKE_SOURCE_DIR}/include/veskvm100.h veskvm100
    COMMENT "Building the serial host of veskvm100 with ${VESK_EMBED_GCC}")
  list(APPEND hosts ${out})
  add_test(NAME embed/serial_twin COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/embed/serial_twin.py ${out}
    --seed 5 --count 30 ${VESK_EMBED_PRELOAD})
  set_tests_properties(embed/serial_twin PROPERTIES LABELS embed TIMEOUT 600 ENVIRONMENT "${VESK_TEST_ENV}")
else()
  vesk_missing_tool_test(embed/objects_host gcc)
  vesk_missing_tool_test(embed/serial_twin gcc)
endif()
# Two threads of one host at once (built and run under ThreadSanitizer in the thread tests too).
if(VESK_EMBED_GXX)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/vesk_embed_host_threads)
  add_custom_command(OUTPUT ${out}
    COMMAND ${VESK_EMBED_GXX} -std=c++17 -Wall -Wextra -Werror -g -pthread -I${CMAKE_SOURCE_DIR}/include
      ${CMAKE_CURRENT_SOURCE_DIR}/embed/host_threads.cpp -o ${out} ${VESK_EMBED_LINK}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/embed/host_threads.cpp ${CMAKE_SOURCE_DIR}/include/veskvm100.h veskvm100
    COMMENT "Building the threaded host of veskvm100 with ${VESK_EMBED_GXX}")
  list(APPEND hosts ${out})
  add_test(NAME embed/threads_host COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/embed/run_host.py --alone
    ${VESK_EMBED_PRELOAD} ${out})
  set_tests_properties(embed/threads_host PROPERTIES LABELS embed TIMEOUT 600 ENVIRONMENT "${VESK_TEST_ENV}")
  # A script with a #shader region, its shaders emitted from the context's standard library, on
  # one thread and then two at once (under ThreadSanitizer in the thread tests too).
  set(out ${CMAKE_CURRENT_BINARY_DIR}/vesk_embed_shader_host)
  add_custom_command(OUTPUT ${out}
    COMMAND ${VESK_EMBED_GXX} -std=c++17 -Wall -Wextra -Werror -g -pthread -I${CMAKE_SOURCE_DIR}/include
      ${CMAKE_CURRENT_SOURCE_DIR}/embed/host_shaders.cpp -o ${out} ${VESK_EMBED_LINK}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/embed/host_shaders.cpp ${CMAKE_SOURCE_DIR}/include/veskvm100.h veskvm100
    COMMENT "Building the shader host of veskvm100 with ${VESK_EMBED_GXX}")
  list(APPEND hosts ${out})
  add_test(NAME embed/shader_host COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/embed/run_host.py --alone
    ${VESK_EMBED_PRELOAD} ${out} ${CMAKE_SOURCE_DIR}/stdlib ${CMAKE_CURRENT_SOURCE_DIR}/e2e/shaders 2)
  set_tests_properties(embed/shader_host PROPERTIES LABELS embed TIMEOUT 600 ENVIRONMENT "${VESK_TEST_ENV}")
endif()
add_custom_target(vesk_embed_hosts ALL DEPENDS ${hosts})
