; SG-1000 test cartridge (no Sega header): the four TMS9918A modes on the Sega VDP with the
; frame interrupt on IM 1, a tone per mode and the joystick steering a sprite.
VDP_DATA: equ 0xBE
VDP_CTRL: equ 0xBF
PSG:      equ 0x7F
frames:   equ 0xC000
spritex:  equ 0xC001
padbits:  equ 0xC002

        org 0x0000
        di
        im 1
        ld sp, 0xDFF0
        jp start

        ds 0x0038 - $, 0
        push af
        in a, (VDP_CTRL)
        ld a, (frames)
        inc a
        ld (frames), a
        pop af
        ei
        reti

start:
        xor a
        ld (frames), a
        ld a, 0x9F
        out (PSG), a
        ld a, 0xBF
        out (PSG), a
        ld a, 0xDF
        out (PSG), a
        ld a, 0xFF
        out (PSG), a
        ei
        jp tms_demo

; Port 0xDC: Right is bit 3 (active low).
read_pad:
        in a, (0xDC)
        cpl
        rrca
        rrca
        rrca
        and 1
        ret

        include "vdp_util.inc"
        include "tms_demo.inc"

        ds 0x2000 - $, 0xFF
