# The embedding interface: the 45 functions every deliverable that holds the core exports, and
# nothing else of the core (vesk, vesk-lsp and the library veskvm100 hold one core). The list is
# the one include/veskvm100.h declares; tests/embed/exports.py holds each binary to it.
set(VESK_EMBED_EXPORTS
  __veskvm_context_create __veskvm_context_add_host __veskvm_context_add_entry __veskvm_context_add_module
  __veskvm_context_add_search __veskvm_context_set_stdlib __veskvm_context_seal __veskvm_context_fault
  __veskvm_context_live __veskvm_context_destroy
  __veskvm_instance_create __veskvm_instance_allocator __veskvm_instance_load __veskvm_diag_count __veskvm_diag
  __veskvm_instance_start __veskvm_instance_run __veskvm_exit_code __veskvm_error __veskvm_frame
  __veskvm_instance_reset __veskvm_instance_user __veskvm_debug_program __veskvm_instance_destroy
  __veskvm_caller __veskvm_park __veskvm_in_host_call __veskvm_host_trap __veskvm_return_string
  __veskvm_spawn __veskvm_despawn __veskvm_type_of __veskvm_dispatch __veskvm_dispatch_result
  __veskvm_dispatch_string __veskvm_dispatch_crashed __veskvm_dispatch_arg __veskvm_dispatch_flat
  __veskvm_set_dispatch_budget __veskvm_save __veskvm_restore
  __veskvm_view_build __veskvm_view_count __veskvm_view_node __veskvm_view_handler)

# The dynamic list of a program and the version script of a shared library, made from it.
set(VESK_EMBED_DIR ${CMAKE_BINARY_DIR}/embedding)
string(JOIN ";\n  " vesk_embed_names ${VESK_EMBED_EXPORTS})
file(CONFIGURE OUTPUT ${VESK_EMBED_DIR}/exports.dynamic CONTENT "{\n  ${vesk_embed_names};\n};\n")
file(CONFIGURE OUTPUT ${VESK_EMBED_DIR}/exports.version CONTENT "{\n  global:\n  ${vesk_embed_names};\n  local: *;\n};\n")
string(JOIN "\n" vesk_embed_lines ${VESK_EMBED_EXPORTS})
file(CONFIGURE OUTPUT ${VESK_EMBED_DIR}/exports.txt CONTENT "${vesk_embed_lines}\n")

# Makes a program or shared library target export the 45 functions and no other symbol of the
# core: the objects that hold them are linked in whether the target calls them or not; on
# ELF a dynamic list (programs) or a version script (libraries) names the exports, the core
# being compiled with hidden visibility; on PE the functions are the core's only dllexports.
function(vesk_export_embedding target)
  foreach(name IN LISTS VESK_EMBED_EXPORTS)
    target_link_options(${target} PRIVATE "LINKER:--undefined=${name}")
  endforeach()
  if(WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${VESK_EMBED_DIR}/exports.version")
  else()
    target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${VESK_EMBED_DIR}/exports.dynamic")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VESK_EMBED_DIR}/exports.version ${VESK_EMBED_DIR}/exports.dynamic)
endfunction()
