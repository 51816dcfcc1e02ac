@ Thirty conditional instructions in a row on unknown flags.
        .text
        cmp     r0, r1
        .rept   30
        addne   r2, r2, #1
        .endr
        mov     pc, lr
