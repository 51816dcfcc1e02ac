@ One instruction of each form the decoder knows; the test lists their lines in order.
        .text
        mov     r0, #1
        movs    r1, r2
        adds    r3, r4, #0x10
        sub     r5, r6, r7, lsl #3
        rsb     r0, r1, #0
        ands    r0, r1, r2, lsr #1
        eor     r0, r1, r2, asr #32
        orr     r0, r1, r2, ror #8
        bic     r0, r1, #0xFF
        mvn     r0, r1
        cmp     r0, #4
        cmn     r0, r1
        tst     r0, #0x80000000
        teq     r0, r1
        adc     r0, r1, r2
        sbc     r0, r1, r2
        rsc     r0, r1, r2
        add     r0, r1, r2, lsl r3
        movs    r0, r1, rrx
        mul     r0, r1, r2
        mla     r0, r1, r2, r3
        ldr     r0, [r1]
        ldr     r0, [r1, #4]!
        ldrb    r0, [r1], #-1
        str     r0, [r1, r2, lsl #2]
        ldr     r0, 1f
        stmfd   sp!, {r4-r5, lr}
        ldmia   r0, {r1, r2}
        swp     r0, r1, [r2]
        mrs     r0, cpsr
        msr     cpsr_f, r0
        bl      1f
        swi     0x123
        moveq   pc, lr
        ldr     pc, [r0]
        mov     pc, r1
        cdp     p1, 0, c0, c0, c0, 0
1:      .word   0
