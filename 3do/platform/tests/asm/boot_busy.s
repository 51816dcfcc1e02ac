@ A boot program for the 3DO machine benchmark, run from the BIOS slot at 0x03000000: the
@ picture and the DSP program of boot_draw.s, then for ever a CEL walk that draws the 16 x 16 CEL
@ four times enlarged, and a stretch of arithmetic while the display list processor shows the
@ field.
        .include "boot_setup.inc"
        ldr     r1, =0x11000
        mov     r3, #4 << 20
        str     r3, [r1, #24]           @ hdx: four pixels a column
        mov     r3, #4 << 16
        str     r3, [r1, #36]           @ vdy: four lines a row
again:
        ldr     r0, =0x03300100         @ CEL engine
        ldr     r2, =0x033005A4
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

        .include "boot_data.inc"
        .ltorg
