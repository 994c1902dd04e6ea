// The virtual machine's ways into and out of native code under the Windows x64 convention:
// the call routine, the common entry of callbacks and the table of 4096 callback stubs, all
// in the read-only text section. The FfiBlock offsets below are those of vm.h.
#if defined(__x86_64__) && defined(_WIN32)

#define INT_ARGS 0
#define FLOAT_ARGS 64
#define STACK_SIZE 128
#define STACK_ARGS 136
#define RET_RAX 160
#define RET_RDX 168
#define RET_XMM0 176
#define RET_XMM1 184

        .text

// vesk_ffi_invoke(target rcx, block rdx): copies the block's stack image (the 32-byte home
// area included) to the top of the stack, loads rcx, rdx, r8, r9 and xmm0 to xmm3, calls the
// target and stores rax, rdx, xmm0 and xmm1 into the block.
        .globl vesk_ffi_invoke
        .def vesk_ffi_invoke; .scl 2; .type 32; .endef
        .p2align 4
vesk_ffi_invoke:
        .seh_proc vesk_ffi_invoke
        pushq %rbp
        .seh_pushreg %rbp
        movq %rsp, %rbp
        .seh_setframe %rbp, 0
        pushq %rbx
        .seh_pushreg %rbx
        pushq %rsi
        .seh_pushreg %rsi
        pushq %rdi
        .seh_pushreg %rdi
        subq $8, %rsp
        .seh_stackalloc 8
        .seh_endprologue
        // Four pushes and 8 bytes: the stack is 16-byte aligned here, and stack_size keeps it so.
        movq %rcx, %r10
        movq %rdx, %rbx
        movq STACK_SIZE(%rbx), %rcx
        subq %rcx, %rsp
        movq STACK_ARGS(%rbx), %rsi
        movq %rsp, %rdi
        shrq $3, %rcx
        rep movsq
        movq FLOAT_ARGS+0(%rbx), %xmm0
        movq FLOAT_ARGS+8(%rbx), %xmm1
        movq FLOAT_ARGS+16(%rbx), %xmm2
        movq FLOAT_ARGS+24(%rbx), %xmm3
        movq INT_ARGS+0(%rbx), %rcx
        movq INT_ARGS+8(%rbx), %rdx
        movq INT_ARGS+16(%rbx), %r8
        movq INT_ARGS+24(%rbx), %r9
        callq *%r10
        movq %rax, RET_RAX(%rbx)
        movq %rdx, RET_RDX(%rbx)
        movq %xmm0, RET_XMM0(%rbx)
        movq %xmm1, RET_XMM1(%rbx)
        leaq -24(%rbp), %rsp
        popq %rdi
        popq %rsi
        popq %rbx
        popq %rbp
        ret
        .seh_endproc

// vesk_vm_cb_common: entered by a jump from stub N with N in r10. Spills rcx, rdx, r8, r9 and
// xmm0 to xmm3 into an FfiBlock on its own frame (after the home area of the call it makes),
// points stack_args at the caller's home area (just above the return address; the fifth and
// later arguments follow at byte 32), hands the block to vesk_vm_callback_dispatch and returns
// what the dispatch left in the result words.
        .globl vesk_vm_cb_common
        .def vesk_vm_cb_common; .scl 2; .type 32; .endef
        .p2align 4
vesk_vm_cb_common:
.Lcb_common:
        .seh_proc vesk_vm_cb_common
        pushq %rbp
        .seh_pushreg %rbp
        movq %rsp, %rbp
        .seh_setframe %rbp, 0
        subq $256, %rsp
        .seh_stackalloc 256
        .seh_endprologue
        leaq 32(%rsp), %rax
        movq %rcx, INT_ARGS+0(%rax)
        movq %rdx, INT_ARGS+8(%rax)
        movq %r8, INT_ARGS+16(%rax)
        movq %r9, INT_ARGS+24(%rax)
        movq %xmm0, FLOAT_ARGS+0(%rax)
        movq %xmm1, FLOAT_ARGS+8(%rax)
        movq %xmm2, FLOAT_ARGS+16(%rax)
        movq %xmm3, FLOAT_ARGS+24(%rax)
        leaq 16(%rbp), %rcx
        movq %rcx, STACK_ARGS(%rax)
        movq %r10, %rcx
        movq %rax, %rdx
        callq vesk_vm_callback_dispatch
        leaq 32(%rsp), %rcx
        movq RET_RDX(%rcx), %rdx
        movq RET_XMM0(%rcx), %xmm0
        movq RET_XMM1(%rcx), %xmm1
        movq RET_RAX(%rcx), %rax
        movq %rbp, %rsp
        popq %rbp
        ret
        .seh_endproc

// The stubs: stub N is "mov r10d, N", "jmp vesk_vm_cb_common" with a 32-bit displacement and
// a 5-byte no-op, 16 bytes in all, so that stub N lies at vesk_vm_cb_stubs + 16 * N.
        .globl vesk_vm_cb_stubs
        .p2align 4
vesk_vm_cb_stubs:
        .set stub_number, 0
        .rept 4096
        .byte 0x41, 0xba
        .long stub_number
        .byte 0xe9
        .long .Lcb_common - . - 4
        .byte 0x0f, 0x1f, 0x44, 0x00, 0x00
        .set stub_number, stub_number + 1
        .endr

#endif
