@ A switch over r0 = 0..3 through a table of branches.
        .text
        cmp     r0, #3
        addls   pc, pc, r0, lsl #2
        b       5f
        b       1f
        b       2f
        b       3f
        b       4f
1:      mov     r0, #10
        mov     pc, lr
2:      mov     r0, #20
        mov     pc, lr
3:      mov     r0, #30
        mov     pc, lr
4:      mov     r0, #40
        mov     pc, lr
5:      mov     r0, #0
        mov     pc, lr
