@ Two 64-bit chains, each ending with the value in r0 (low) and r1 (high):
@ at 0x100 a Fibonacci chain of r2 steps with ADDS/ADC (a = 0, b = 1 at the start),
@ at 0x200 r2 steps of the generator x = x * 6364136223846793005 + 1442695040888963407
@ from x = r1:r0, with the 32 x 32 -> 64 product built from four 16 x 16 MULs.
@ Every multiplier (Rs) is a constant, so the clock total depends on the step count only.
    .include "vectors.inc"
undefined_entry:
swi_entry:
fiq_entry:
reset:
    swi     0xFFFFFE

    .org    0x100
fibonacci:
    mov     r0, #0                  @ a = r1:r0
    mov     r1, #0
    mov     r3, #1                  @ b = r4:r3
    mov     r4, #0
fib_loop:
    adds    r5, r0, r3              @ a + b
    adc     r6, r1, r4
    mov     r0, r3
    mov     r1, r4
    mov     r3, r5
    mov     r4, r6
    subs    r2, r2, #1
    bne     fib_loop
    swi     0xFFFFFF

    .org    0x200
generator:
    ldr     r8, =0x7F2D             @ low half of the low word of the multiplier
    ldr     r9, =0x4C95             @ its high half
    ldr     r10, =0x4C957F2D
    ldr     r11, =0x5851F42D
    ldr     r12, =0xF767814F
    ldr     r7, =0x14057B7E
gen_loop:
    mov     r3, r0, lsl #16
    mov     r3, r3, lsr #16         @ a0
    mov     r13, r0, lsr #16        @ a1
    mul     r4, r3, r8              @ a0 * b0
    mul     r5, r3, r9              @ a0 * b1
    mul     r6, r13, r8             @ a1 * b0
    mul     r3, r13, r9             @ a1 * b1
    adds    r5, r5, r6              @ middle terms, carry into bit 48
    addcs   r3, r3, #0x10000
    adds    r4, r4, r5, lsl #16     @ low word
    adc     r3, r3, r5, lsr #16     @ high word of x0 * c0
    mla     r3, r1, r10, r3         @ + x1 * c0
    mla     r3, r0, r11, r3         @ + x0 * c1
    adds    r0, r4, r12
    adc     r1, r3, r7
    subs    r2, r2, #1
    bne     gen_loop
    swi     0xFFFFFF
    .ltorg
