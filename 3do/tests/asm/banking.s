@ Register banking round trips. Results from 0x6000:
@   0x6000  R8-R14 as FIQ, IRQ, SVC, ABORT and UNDEF see them (7 words each)
@   0x608C  R8-R14 of USER, stored from SVC with STM ^
@   0x6100  CPSR in USER after MOVS PC, LR; USER R13, R14
@   0x610C  SWI comment, SPSR at SWI entry, CPSR after LDM ^ returned to USER
    .include "vectors.inc"
undefined_entry:
fiq_entry:
    swi     0xFFFFFE
reset:
    @ USER R8-R14 loaded from SVC through the user-bank form of LDM.
    adr     r0, user_values
    ldmia   r0, {r8-r14}^
    nop                             @ no banked register is touched right after LDM ^
    @ Every exception mode gets its own values: FIQ in R8-R14, the others in R13-R14.
    msr     cpsr_c, #0xD1
    mov     r8, #0x1100
    orr     r8, r8, #8
    add     r9, r8, #1
    add     r10, r8, #2
    add     r11, r8, #3
    add     r12, r8, #4
    add     r13, r8, #5
    add     r14, r8, #6
    adr     r0, other_modes
    mov     r1, #4
set_loop:
    ldr     r2, [r0], #4
    msr     cpsr_c, r2
    and     r3, r2, #0x1F
    mov     r13, r3, lsl #8
    orr     r13, r13, #0xD
    add     r14, r13, #1
    subs    r1, r1, #1
    bne     set_loop
    @ Visit every mode again and store what it sees.
    ldr     r0, =0x6000
    adr     r4, all_modes
    mov     r1, #5
store_loop:
    ldr     r2, [r4], #4
    msr     cpsr_c, r2
    stmia   r0!, {r8-r14}
    subs    r1, r1, #1
    bne     store_loop
    msr     cpsr_c, #0xD3
    stmia   r0, {r8-r14}^
    @ Into USER through MOVS PC, LR with Z and C set in the saved status.
    ldr     sp, =0x7000
    ldr     r2, =0x60000010
    msr     spsr_cf, r2
    adr     lr, user_code
    movs    pc, lr

user_code:
    ldr     r0, =0x6100
    mrs     r2, cpsr
    stmia   r0, {r2, r13, r14}
    swi     0x5A5A
    mrs     r2, cpsr
    str     r2, [r0, #0x14]
    swi     0xFFFFFF

swi_entry:
    stmfd   sp!, {r0-r3, lr}
    ldr     r1, [lr, #-4]
    bic     r1, r1, #0xFF000000
    mrs     r2, spsr
    ldr     r0, =0x610C
    stmia   r0, {r1, r2}
    ldmfd   sp!, {r0-r3, pc}^

user_values:
    .word   0x1008, 0x1009, 0x100A, 0x100B, 0x100C, 0x100D, 0x100E
other_modes:
    .word   0xD2, 0xD3, 0xD7, 0xDB
all_modes:
    .word   0xD1, 0xD2, 0xD3, 0xD7, 0xDB
    .ltorg
