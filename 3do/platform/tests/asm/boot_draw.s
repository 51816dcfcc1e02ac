@ A boot program for the 3DO machine tests, run from the BIOS slot at 0x03000000: it fills a
@ 320 x 240 frame buffer in VRAM, builds a display list and hands it to MADAM, draws one
@ 16 x 16 CEL through the CEL engine, starts a DSP program, reads a disc sector through the
@ XBUS DMA, then enters USER mode with the kernel's data address in R7 and R9 the way the
@ BIOS starts its kernel, creates the task "IdleTask" through a SWI and waits in it.
        .include "boot_setup.inc"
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
        .include "boot_data.inc"
        .ltorg
