@ The start is a lone jump to the body.
        .text
        b       1f
        .word   0xE7F000F0
1:      mov     r0, #1
        mov     pc, lr
