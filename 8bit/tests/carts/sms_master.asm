GG: equ 0
CRAM_BYTES: equ 32
 include "sms_cart.asm"
