@ A long chain of self-additions ending in a jump through the result.
        .text
        .rept   60
        add     r0, r0, r0
        .endr
        mov     pc, r0
