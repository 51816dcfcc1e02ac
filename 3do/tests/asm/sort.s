@ Insertion sort of r1 signed words at r0, ascending.
    .include "vectors.inc"
undefined_entry:
swi_entry:
fiq_entry:
    swi     0xFFFFFE
reset:
    mov     r2, #1                  @ i
outer:
    cmp     r2, r1
    bge     done
    ldr     r3, [r0, r2, lsl #2]    @ key = a[i]
    sub     r4, r2, #1              @ j = i - 1
inner:
    cmp     r4, #0
    blt     insert
    ldr     r5, [r0, r4, lsl #2]
    cmp     r5, r3
    ble     insert
    add     r6, r4, #1
    str     r5, [r0, r6, lsl #2]    @ a[j + 1] = a[j]
    sub     r4, r4, #1
    b       inner
insert:
    add     r6, r4, #1
    str     r3, [r0, r6, lsl #2]
    add     r2, r2, #1
    b       outer
done:
    swi     0xFFFFFF
