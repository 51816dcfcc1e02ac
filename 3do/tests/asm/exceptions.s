@ SWI and undefined-instruction traps taken from USER, and FIQs that the owner enters
@ while the USER loop runs. Results from 0x6000:
@   0x6000  FIQ count (kept in banked R9), 0x6004 SPSR seen by the last FIQ
@   0x6010  comment of the trapped SWI, 0x6014 undefined-instruction count
@   0x6020  return addresses of the undefined instructions
    .include "vectors.inc"
reset:
    ldr     sp, =0x7000
    msr     cpsr_c, #0xDB           @ UNDEF stack
    ldr     sp, =0x7400
    msr     cpsr_c, #0xD1           @ FIQ: R8 points at the results, R9 counts
    ldr     r8, =0x6000
    mov     r9, #0
    msr     cpsr_c, #0xD3
    mov     r2, #0x10               @ USER with IRQ and FIQ enabled
    msr     spsr_cf, r2
    adr     lr, user_code
    movs    pc, lr

    .org    0x100
user_code:
    swi     0x42
trap_1:
    .word   0xEE010F10              @ mcr p15, 0, r0, c1, c0, 0
trap_2:
    .word   0xE6000010              @ class 0x6 with bit 4 set
    mov     r0, #0
    mov     r1, #0x1000
    mov     r8, #0x88               @ USER R8 must survive the FIQs
loop:
    add     r0, r0, #1
    subs    r1, r1, #1
    bne     loop
    swi     0xFFFFFF

swi_entry:
    stmfd   sp!, {r0, r1}
    ldr     r0, [lr, #-4]
    bic     r0, r0, #0xFF000000
    ldr     r1, =0x6000
    str     r0, [r1, #0x10]
    ldmfd   sp!, {r0, r1}
    movs    pc, lr

undefined_entry:
    stmfd   sp!, {r0, r1}
    ldr     r0, =0x6000
    ldr     r1, [r0, #0x14]
    add     r1, r1, #1
    str     r1, [r0, #0x14]
    add     r1, r0, r1, lsl #2
    str     lr, [r1, #0x1C]
    ldmfd   sp!, {r0, r1}
    movs    pc, lr

fiq_entry:
    add     r9, r9, #1
    mrs     r10, spsr
    stmia   r8, {r9, r10}
    mov     r11, #0xFF              @ scratch in FIQ's own R11
    subs    pc, lr, #4
    .ltorg
