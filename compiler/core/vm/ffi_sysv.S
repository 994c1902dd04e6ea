// The virtual machine's ways into and out of native code under the System V x86-64
// convention: the call routine, the common entry of callbacks and the table of 4096 callback
// stubs, all in the read-only text section. The FfiBlock offsets below are those of vm.h.
#if defined(__x86_64__) && !defined(_WIN32)

#define INT_ARGS 0
#define FLOAT_ARGS 64
#define STACK_SIZE 128
#define STACK_ARGS 136
#define FLOAT_COUNT 152
#define RET_RAX 160
#define RET_RDX 168
#define RET_XMM0 176
#define RET_XMM1 184

        .text

// vesk_ffi_invoke(target rdi, block rsi): copies the block's stack image to the top of the
// stack, loads the argument registers (al = vector registers used, for variadic callees),
// calls the target and stores rax, rdx, xmm0 and xmm1 into the block.
        .globl vesk_ffi_invoke
        .hidden vesk_ffi_invoke
        .type vesk_ffi_invoke, @function
        .p2align 4
vesk_ffi_invoke:
        .cfi_startproc
        pushq %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq %rsp, %rbp
        .cfi_def_cfa_register %rbp
        pushq %rbx
        pushq %r12
        .cfi_offset %rbx, -24
        .cfi_offset %r12, -32
        // Two pushes after rbp: the stack is 16-byte aligned here, and stack_size keeps it so.
        movq %rdi, %r10
        movq %rsi, %rbx
        movq STACK_SIZE(%rbx), %rcx
        subq %rcx, %rsp
        movq STACK_ARGS(%rbx), %rsi
        // A plain loop, not rep movsq: most calls copy nothing or a few words, and rep's
        // start costs more than that.
        testq %rcx, %rcx
        jz 2f
1:      movq -8(%rsi,%rcx), %rax
        movq %rax, -8(%rsp,%rcx)
        subq $8, %rcx
        jnz 1b
2:
        movq FLOAT_ARGS+0(%rbx), %xmm0
        movq FLOAT_ARGS+8(%rbx), %xmm1
        movq FLOAT_ARGS+16(%rbx), %xmm2
        movq FLOAT_ARGS+24(%rbx), %xmm3
        movq FLOAT_ARGS+32(%rbx), %xmm4
        movq FLOAT_ARGS+40(%rbx), %xmm5
        movq FLOAT_ARGS+48(%rbx), %xmm6
        movq FLOAT_ARGS+56(%rbx), %xmm7
        movq INT_ARGS+0(%rbx), %rdi
        movq INT_ARGS+8(%rbx), %rsi
        movq INT_ARGS+16(%rbx), %rdx
        movq INT_ARGS+24(%rbx), %rcx
        movq INT_ARGS+32(%rbx), %r8
        movq INT_ARGS+40(%rbx), %r9
        movq FLOAT_COUNT(%rbx), %rax
        callq *%r10
        movq %rax, RET_RAX(%rbx)
        movq %rdx, RET_RDX(%rbx)
        movq %xmm0, RET_XMM0(%rbx)
        movq %xmm1, RET_XMM1(%rbx)
        leaq -16(%rbp), %rsp
        popq %r12
        popq %rbx
        popq %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size vesk_ffi_invoke, . - vesk_ffi_invoke

// vesk_vm_cb_common: entered by a jump from stub N with N in r10. Spills the six integer and
// eight vector argument registers into an FfiBlock on its own frame, points stack_args at the
// caller's first stack argument (just above the return address), hands the block to
// vesk_vm_callback_dispatch and returns what the dispatch left in the result words.
        .globl vesk_vm_cb_common
        .hidden vesk_vm_cb_common
        .type vesk_vm_cb_common, @function
        .p2align 4
vesk_vm_cb_common:
.Lcb_common:
        .cfi_startproc
        pushq %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq %rsp, %rbp
        .cfi_def_cfa_register %rbp
        subq $256, %rsp
        leaq 32(%rsp), %rax
        movq %rdi, INT_ARGS+0(%rax)
        movq %rsi, INT_ARGS+8(%rax)
        movq %rdx, INT_ARGS+16(%rax)
        movq %rcx, INT_ARGS+24(%rax)
        movq %r8, INT_ARGS+32(%rax)
        movq %r9, INT_ARGS+40(%rax)
        movq %xmm0, FLOAT_ARGS+0(%rax)
        movq %xmm1, FLOAT_ARGS+8(%rax)
        movq %xmm2, FLOAT_ARGS+16(%rax)
        movq %xmm3, FLOAT_ARGS+24(%rax)
        movq %xmm4, FLOAT_ARGS+32(%rax)
        movq %xmm5, FLOAT_ARGS+40(%rax)
        movq %xmm6, FLOAT_ARGS+48(%rax)
        movq %xmm7, FLOAT_ARGS+56(%rax)
        leaq 16(%rbp), %rcx
        movq %rcx, STACK_ARGS(%rax)
        movq %r10, %rdi
        movq %rax, %rsi
        callq vesk_vm_callback_dispatch@PLT
        leaq 32(%rsp), %rcx
        movq RET_RDX(%rcx), %rdx
        movq RET_XMM0(%rcx), %xmm0
        movq RET_XMM1(%rcx), %xmm1
        movq RET_RAX(%rcx), %rax
        leave
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size vesk_vm_cb_common, . - vesk_vm_cb_common

// The stubs: stub N is "mov r10d, N", "jmp vesk_vm_cb_common" with a 32-bit displacement and
// a 5-byte no-op, 16 bytes in all, so that stub N lies at vesk_vm_cb_stubs + 16 * N.
        .globl vesk_vm_cb_stubs
        .hidden vesk_vm_cb_stubs
        .type vesk_vm_cb_stubs, @function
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
        .size vesk_vm_cb_stubs, . - vesk_vm_cb_stubs

#endif

        .section .note.GNU-stack, "", @progbits
