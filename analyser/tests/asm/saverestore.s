@ Saves r4 and lr, uses r4 as scratch, calls out and restores them.
        .text
        stmfd   sp!, {r4, lr}
        mov     r4, r0
        add     r4, r4, r1
        ldmfd   sp!, {r4, pc}
