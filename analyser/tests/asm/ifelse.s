@ r0 = (r0 < 10) ? r0 * 2 : r0 - 10, with a known constant that decides a later test.
        .text
        cmp     r0, #10
        bge     1f
        add     r0, r0, r0
        b       2f
1:      sub     r0, r0, #10
2:      mov     r1, #5
        cmp     r1, #5
        movne   r0, #0
        mov     pc, lr
