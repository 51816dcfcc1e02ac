GG: equ 1
CRAM_BYTES: equ 64
 include "sms_cart.asm"
