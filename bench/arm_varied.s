@ A varied ARMv3 workload for the interpreter benchmark, loaded at address 0 and run forever.
@ Every pass fills a table with a linear congruential generator (MLA), insertion-sorts it,
@ sums it with conditionally executed instructions, copies it with LDM/STM, divides the sums
@ by shift-and-subtract, dispatches through a jump table and calls subroutines that stack
@ their registers. After each pass: the table at TABLE is sorted, the copy at COPY equals it,
@ and the pass count is in the word at PASSES.
    .equ    TABLE, 0x8000
    .equ    COPY, 0x9000
    .equ    PASSES, 0xA000
    .equ    COUNT, 32
    .text
    .org    0
start:
    ldr     sp, =0xF000
    ldr     r9, =12345              @ generator state
    mov     r11, #0                 @ pass count
pass:
    @ Fill: x = x * 1664525 + 1013904223, the top half kept as a signed value.
    ldr     r0, =TABLE
    mov     r1, #COUNT
    ldr     r2, =1664525
    ldr     r3, =1013904223
fill:
    mla     r9, r2, r9, r3
    mov     r4, r9, asr #16
    str     r4, [r0], #4
    subs    r1, r1, #1
    bne     fill

    ldr     r0, =TABLE
    mov     r1, #COUNT
    bl      sort

    @ Checksum: the sum of the positive values, the count of the negative ones and a
    @ rotating XOR of the odd ones.
    ldr     r0, =TABLE
    mov     r1, #COUNT
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
sum:
    ldr     r4, [r0], #4
    cmp     r4, #0
    addgt   r5, r5, r4
    addlt   r6, r6, #1
    tst     r4, #1
    eorne   r7, r4, r7, ror #3
    subs    r1, r1, #1
    bne     sum

    @ Block copy, four words per LDM/STM.
    ldr     r0, =TABLE
    ldr     r1, =COPY
    mov     r2, #COUNT / 4
copy:
    ldmia   r0!, {r3, r4, r8, r10}
    stmia   r1!, {r3, r4, r8, r10}
    subs    r2, r2, #1
    bne     copy

    @ Divisions: the positive sum by the negative count + 3, the XOR by 7.
    mov     r0, r5
    add     r1, r6, #3
    bl      udiv
    mov     r5, r0
    mov     r0, r7, lsr #1
    mov     r1, #7
    bl      udiv
    add     r7, r0, r1

    @ Jump table: eight dispatches on two bits of the running values.
    mov     r8, #8
dispatch:
    add     r0, r8, r7
    and     r0, r0, #3
    ldr     pc, [pc, r0, lsl #2]
    mov     r0, r0
    .word   case0, case1, case2, case3
case0:
    add     r5, r5, #1
    b       joined
case1:
    eor     r5, r5, r6
    b       joined
case2:
    sub     r5, r5, r7, lsl #2
    b       joined
case3:
    bl      mix
joined:
    subs    r8, r8, #1
    bne     dispatch

    add     r11, r11, #1
    ldr     r0, =PASSES
    str     r11, [r0]
    eor     r9, r9, r5
    b       pass

@ Insertion sort of r1 signed words at r0, ascending.
sort:
    stmfd   sp!, {r4-r6, lr}
    mov     r2, #1
sort_outer:
    cmp     r2, r1
    bge     sort_done
    ldr     r3, [r0, r2, lsl #2]
    sub     r4, r2, #1
sort_inner:
    cmp     r4, #0
    blt     sort_insert
    ldr     r5, [r0, r4, lsl #2]
    cmp     r5, r3
    ble     sort_insert
    add     r6, r4, #1
    str     r5, [r0, r6, lsl #2]
    sub     r4, r4, #1
    b       sort_inner
sort_insert:
    add     r6, r4, #1
    str     r3, [r0, r6, lsl #2]
    add     r2, r2, #1
    b       sort_outer
sort_done:
    ldmfd   sp!, {r4-r6, pc}

@ Unsigned r0 / r1 (r1 != 0): quotient in r0, remainder in r1.
udiv:
    stmfd   sp!, {r4, r5, lr}
    mov     r4, r1
    mov     r5, #1
    mov     r2, #0
udiv_align:
    cmp     r4, #0x80000000
    cmpcc   r4, r0
    movcc   r4, r4, lsl #1
    movcc   r5, r5, lsl #1
    bcc     udiv_align
udiv_step:
    cmp     r0, r4
    subcs   r0, r0, r4
    orrcs   r2, r2, r5
    movs    r5, r5, lsr #1
    movne   r4, r4, lsr #1
    bne     udiv_step
    mov     r1, r0
    mov     r0, r2
    ldmfd   sp!, {r4, r5, pc}

@ Folds r5, r6 and r7 together through a nested call.
mix:
    stmfd   sp!, {r4, lr}
    mov     r4, r5, ror #7
    add     r5, r4, r6
    bl      mix_leaf
    ldmfd   sp!, {r4, pc}
mix_leaf:
    eors    r6, r6, r5, lsr #3
    rsbmi   r6, r6, #0
    mov     pc, lr

    .ltorg
