@ A boot program for the 3DO machine benchmark, run from the BIOS slot at 0x03000000: the
@ picture and the DSP program of boot_draw.s, then for ever a CEL walk that draws the 16 x 16 CEL four times
@ enlarged, and a stretch of arithmetic while the display list processor shows the field.
        .text
        .arm
_start:
        ldr     r0, =0x200000           @ frame buffer: line pairs of 1280 bytes
        ldr     r1, =38400              @ 320 x 240 pixels, two per word
        mov     r2, #0
        ldr     r3, =0x9E3779B1
fill:
        mul     r4, r2, r3
        bic     r4, r4, #0x80000000     @ no direct-colour bit
        bic     r4, r4, #0x00008000
        str     r4, [r0], #4
        add     r2, r2, #1
        subs    r1, r1, #1
        bne     fill

        ldr     r0, =0x2C0000           @ display list: 240 lines from the frame buffer
        ldr     r1, =(240 | (1 << 9) | (1 << 15) | (1 << 16) | (1 << 21))
        str     r1, [r0]
        ldr     r1, =0x200000
        str     r1, [r0, #4]
        str     r1, [r0, #8]
        ldr     r2, =0x2C0100
        str     r2, [r0, #12]
        mvn     r1, #0                  @ colour word 0xFFFFFFFF: the CLUT ramp
        str     r1, [r0, #16]
        mov     r1, #0
        str     r1, [r2]                @ the end of the list
        ldr     r2, =0x03300580
        str     r0, [r2]                @ MADAM: head of the display list

        ldr     r0, =0x10000            @ CEL source: 16 x 16 pixels of 16 bits
        mov     r1, #0
pixels:
        orr     r2, r1, #0x7C00
        orr     r2, r2, r2, lsl #16
        str     r2, [r0], #4
        add     r1, r1, #1
        cmp     r1, #128
        bne     pixels

        adr     r0, ccb                 @ the CCB, copied to 0x11000
        ldr     r1, =0x11000
        ldmia   r0!, {r2-r9}
        stmia   r1!, {r2-r9}
        ldmia   r0!, {r2-r8}
        stmia   r1!, {r2-r8}

        ldr     r0, =0x03300100         @ CEL engine
        ldr     r1, =0x1414
        str     r1, [r0, #0x30]         @ read and write modulo: 320 pixels
        ldr     r1, =((239 << 16) | 319)
        str     r1, [r0, #0x34]         @ clip
        ldr     r1, =0x200000
        str     r1, [r0, #0x38]         @ read base
        str     r1, [r0, #0x3C]         @ write base
        mov     r1, #0x20000000
        str     r1, [r0, #0x10]         @ output control
        ldr     r2, =0x033005A4
        ldr     r1, =0x11000
        str     r1, [r2]                @ next CCB
        mov     r1, #0
        str     r1, [r0]                @ start

        adr     r0, dspcode             @ the DSP's program: a sawtooth, phase up by 0x123
        ldr     r1, =0x03402000         @ a frame, left = phase, right = -phase
        mov     r2, #10
code:
        ldr     r3, [r0], #4
        str     r3, [r1], #4            @ one code word per CLIO word
        subs    r2, r2, #1
        bne     code
        ldr     r1, =0x034017E8
        str     r2, [r1]                @ restart at word 0
        ldr     r1, =0x034017FC
        mov     r2, #1
        str     r2, [r1]                @ run

again:
        ldr     r1, =0x11000
        str     r1, [r2]                @ next CCB
        mov     r1, #0
        str     r1, [r0]                @ start: the walk draws, the slice charges its cost
        mov     r3, #4096
work:
        add     r4, r4, r3, lsl #3
        eor     r5, r5, r4, ror #7
        subs    r3, r3, #1
        bne     work
        b       again

dspcode:
        .word   0x8000, 0x4620, 0x8900, 0xC123, 0x9BFE
        .word   0x8100, 0x4110, 0x8100, 0x8BFF, 0x8380
ccb:
        .word   0x7F660000              @ absolute, LAST, CCB preamble, size, PIXC, PRS
        .word   0                       @ next
        .word   0x10000                 @ source
        .word   0                       @ PLUT
        .word   100 << 16               @ x
        .word   80 << 16                @ y
        .word   1 << 20                 @ hdx
        .word   0                       @ hdy
        .word   0                       @ vdx
        .word   1 << 16                 @ vdy
        .word   0                       @ hddx
        .word   0                       @ hddy
        .word   0x1F001F00              @ PIXC: primary source only
        .word   6 | 0x10 | (15 << 6)    @ PRE0: uncoded 16 bits, 16 rows
        .word   15 | (1 << 12) | (6 << 16) @ PRE1: 16 pixels, 8 words a row
        .ltorg
