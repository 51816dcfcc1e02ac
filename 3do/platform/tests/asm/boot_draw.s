@ A boot program for the 3DO machine tests, run from the BIOS slot at 0x03000000: it fills a
@ 320 x 240 frame buffer in VRAM, builds a display list and hands it to MADAM, draws one
@ 16 x 16 CEL through the CEL engine, starts a DSP program, reads a disc sector through the
@ XBUS DMA, then enters USER mode with the kernel's data address in R7 and R9 the way the
@ BIOS starts its kernel, creates the task "IdleTask" through a SWI and waits in it.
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

        ldr     r0, =0x03400580         @ the CD drive: read one sector at 00:02:00
        adr     r1, readcommand
        mov     r2, #7
command:
        ldrb    r3, [r1], #1
        str     r3, [r0]
        subs    r2, r2, #1
        bne     command
        ldr     r1, =0x03400540
status:
        ldr     r3, [r1]                @ drain the status bytes
        tst     r3, #0x10
        ldrne   r3, [r0]
        bne     status
        ldr     r1, =0x03300540         @ XBUS DMA into DRAM at 0x40000, 2048 bytes
        ldr     r2, =0x40000
        str     r2, [r1]
        ldr     r2, =2044
        str     r2, [r1, #4]
        ldr     r1, =0x03400404
        mov     r2, #0x200
        str     r2, [r1]
        ldr     r1, =0x03400304
        mov     r2, #0x100000
        str     r2, [r1]
        ldr     r1, =0x03400400
        mov     r2, #0x800
        str     r2, [r1]
        ldr     r1, =0x03400304
dma:
        ldr     r3, [r1]                @ until the DMA channel is done
        tst     r3, #0x100000
        bne     dma

        ldr     r0, =0xE1B0F00E         @ the SWI vector in DRAM: movs pc, lr
        mov     r1, #0x08
        str     r0, [r1]
        ldr     r0, =0x5000             @ the name "IdleTask" at a word address
        ldr     r1, =0x49646C65         @ "Idle"
        ldr     r2, =0x5461736B         @ "Task"
        stmia   r0, {r1, r2}
        mov     r3, #0
        str     r3, [r0, #8]
        ldr     r1, =0x5100             @ its tag list: name, start address, end
        mov     r2, #1
        str     r2, [r1]
        str     r0, [r1, #4]
        mov     r2, #10
        str     r2, [r1, #8]
        adr     r2, wait
        str     r2, [r1, #12]
        str     r3, [r1, #16]

        mov     r7, #0x4000             @ the kernel's data
        mov     r9, r7
        msr     cpsr_c, #0x10           @ USER mode
        mov     r0, #256                @ create the idle task (261): SWI 0x10000 with R1 at its tags
        add     r0, r0, #5
        ldr     r1, =0x5100
        swi     0x10000
wait:
        b       wait

readcommand:
        .byte   0x10, 0, 2, 0, 0, 0, 1, 0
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
