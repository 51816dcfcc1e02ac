@ Reads its fifth and sixth arguments from the stack.
        .text
        ldr     r12, [sp]
        ldr     r3, [sp, #4]
        add     r0, r0, r12
        add     r0, r0, r3
        mov     pc, lr
