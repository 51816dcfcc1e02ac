@ Bitwise CRC-32 (reflected, polynomial 0xEDB88320) of r1 bytes at r0; result in r2.
@ The conditional EOR costs one unit whether it runs or not, so the clock total
@ depends on the length only.
    .include "vectors.inc"
undefined_entry:
swi_entry:
fiq_entry:
    swi     0xFFFFFE
reset:
    mvn     r2, #0
    ldr     r3, =0xEDB88320
byte_loop:
    ldrb    r4, [r0], #1
    eor     r2, r2, r4
    mov     r5, #8
bit_loop:
    movs    r2, r2, lsr #1
    eorcs   r2, r2, r3
    subs    r5, r5, #1
    bne     bit_loop
    subs    r1, r1, #1
    bne     byte_loop
    mvn     r2, r2
    swi     0xFFFFFF
    .ltorg
