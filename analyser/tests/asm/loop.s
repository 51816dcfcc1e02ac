@ Sums r1 words from the array at r0; returns the sum in r0.
        .text
        mov     r2, #0
1:      cmp     r1, #0
        beq     2f
        ldr     r3, [r0], #4
        add     r2, r2, r3
        sub     r1, r1, #1
        b       1b
2:      mov     r0, r2
        mov     pc, lr
