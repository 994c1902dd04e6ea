# The orvo targets on a Linux x86-64 host: vesk_orvo_run serves the kernel calls of orvo
# programs in its own process (tests/orvo/orvo_kernel.h), which the differential harness,
# the file checks and the thread test run them under. An orvo program lives at fixed addresses
# that the sanitizers' shadow memory takes, so the harness carries no sanitizer runtime: its
# options replace the sanitizer build's.
set(VESK_ORVO_OPTIONS -Wall -Wextra -Wno-unused-parameter)
add_library(vesk_orvo_kernel STATIC ${CMAKE_CURRENT_SOURCE_DIR}/orvo/orvo_kernel.cpp)
set_property(TARGET vesk_orvo_kernel PROPERTY COMPILE_OPTIONS ${VESK_ORVO_OPTIONS})
add_executable(vesk_orvo_run ${CMAKE_CURRENT_SOURCE_DIR}/orvo/orvo_run.cpp)
set_property(TARGET vesk_orvo_run PROPERTY COMPILE_OPTIONS ${VESK_ORVO_OPTIONS})
set_property(TARGET vesk_orvo_run PROPERTY LINK_OPTIONS "")
target_link_libraries(vesk_orvo_run PRIVATE vesk_orvo_kernel)
