# What judges shader emission from outside: the SPIR-V and GLSL validators and the comparison of
# their decorations with the layout text and the tree (tools/shader_oracle.py), and lavapipe,
# which runs the compute fixtures against their C twins and draws the triangle fixture
# (gpu/lavapipe.py, gpu/vk_run.c, gpu/compute_twins.c). Both read the fixtures of e2e/shaders
# through vesk_shader_dump, emitted by the stdlib of the source tree.
set(VESK_SHADER_FIXTURES arith loops helpers structs uniform triangle graphics resources values meshlets)
list(TRANSFORM VESK_SHADER_FIXTURES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/shaders/)
list(TRANSFORM VESK_SHADER_FIXTURES APPEND .vesk)
add_test(NAME gpu/oracle COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tools/shader_oracle.py
  $<TARGET_FILE:vesk_shader_dump> ${CMAKE_SOURCE_DIR}/stdlib ${VESK_SHADER_FIXTURES})
set_tests_properties(gpu/oracle PROPERTIES LABELS gpu SKIP_RETURN_CODE 77 TIMEOUT 600)

find_library(VESK_VULKAN vulkan)
find_path(VESK_VULKAN_INCLUDE vulkan/vulkan.h)
if(VESK_VULKAN AND VESK_VULKAN_INCLUDE)
  add_executable(vesk_vk_run ${CMAKE_CURRENT_SOURCE_DIR}/gpu/vk_run.c)
  target_include_directories(vesk_vk_run PRIVATE ${VESK_VULKAN_INCLUDE})
  target_link_libraries(vesk_vk_run PRIVATE ${VESK_VULKAN})
  target_compile_options(vesk_vk_run PRIVATE -Wno-missing-field-initializers)
  # The twins compute as C does, each operation rounded on its own.
  add_executable(vesk_compute_twins ${CMAKE_CURRENT_SOURCE_DIR}/gpu/compute_twins.c)
  target_compile_options(vesk_compute_twins PRIVATE -ffp-contract=off)
  target_link_libraries(vesk_compute_twins PRIVATE m)
  add_test(NAME gpu/lavapipe COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/gpu/lavapipe.py
    $<TARGET_FILE:vesk_shader_dump> ${CMAKE_SOURCE_DIR}/stdlib $<TARGET_FILE:vesk_vk_run>
    $<TARGET_FILE:vesk_compute_twins> ${CMAKE_CURRENT_SOURCE_DIR}/e2e/shaders)
  # The validation layer and the device may be slow under the sanitizers' loader.
  set_tests_properties(gpu/lavapipe PROPERTIES LABELS gpu SKIP_RETURN_CODE 77 TIMEOUT 600)
else()
  vesk_missing_tool_test(gpu/lavapipe libvulkan-dev)
endif()

# Mesa's OpenGL driver compiles and links the GLSL (gpu/llvmpipe.py, gpu/gl_run.c).
find_library(VESK_EGL EGL)
find_library(VESK_GL GL)
find_path(VESK_EGL_INCLUDE EGL/egl.h)
find_path(VESK_GL_INCLUDE GL/glext.h)
if(VESK_EGL AND VESK_GL AND VESK_EGL_INCLUDE AND VESK_GL_INCLUDE)
  add_executable(vesk_gl_run ${CMAKE_CURRENT_SOURCE_DIR}/gpu/gl_run.c)
  target_include_directories(vesk_gl_run PRIVATE ${VESK_EGL_INCLUDE} ${VESK_GL_INCLUDE})
  target_link_libraries(vesk_gl_run PRIVATE ${VESK_EGL} ${VESK_GL})
  add_test(NAME gpu/llvmpipe COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/gpu/llvmpipe.py
    $<TARGET_FILE:vesk_shader_dump> ${CMAKE_SOURCE_DIR}/stdlib $<TARGET_FILE:vesk_gl_run> ${VESK_SHADER_FIXTURES})
  set_tests_properties(gpu/llvmpipe PROPERTIES LABELS gpu SKIP_RETURN_CODE 77 TIMEOUT 600)
else()
  vesk_missing_tool_test(gpu/llvmpipe libegl-dev)
endif()
