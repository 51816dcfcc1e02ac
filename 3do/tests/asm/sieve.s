@ Sieve of Eratosthenes over r1 bytes at r0 (1 = prime); the number of primes below r1
@ ends in r7.
    .include "vectors.inc"
undefined_entry:
swi_entry:
fiq_entry:
    swi     0xFFFFFE
reset:
    mov     r2, #0
    mov     r3, #1
    mov     r4, #0
fill:
    strb    r3, [r0, r4]
    add     r4, r4, #1
    cmp     r4, r1
    blt     fill
    strb    r2, [r0]
    strb    r2, [r0, #1]
    mov     r4, #2                  @ p
outer:
    mul     r5, r4, r4              @ first multiple worth marking: p * p
    cmp     r5, r1
    bge     count
    ldrb    r6, [r0, r4]
    cmp     r6, #0
    beq     next
mark:
    strb    r2, [r0, r5]
    add     r5, r5, r4
    cmp     r5, r1
    blt     mark
next:
    add     r4, r4, #1
    b       outer
count:
    mov     r7, #0
    mov     r4, #0
count_loop:
    ldrb    r6, [r0, r4]
    add     r7, r7, r6
    add     r4, r4, #1
    cmp     r4, r1
    blt     count_loop
    swi     0xFFFFFF
