; ColecoVision test cartridge: the four TMS9918A modes with sprites, a tone per mode, the
; joystick steering a sprite and the keypad code kept in RAM.
VDP_DATA: equ 0xBE
VDP_CTRL: equ 0xBF
PSG:      equ 0xFF
frames:   equ 0x7000
spritex:  equ 0x7001
padbits:  equ 0x7002
keycode:  equ 0x7003
nmicount: equ 0x7004

        org 0x8000
        db 0xAA, 0x55
        ds 0x800A - $, 0
        dw start
        ds 0x8021 - $, 0
        jp nmi

start:
        ld sp, 0x7400
        xor a
        ld (frames), a
        ld (nmicount), a
        ld a, 0x9F
        out (PSG), a
        ld a, 0xBF
        out (PSG), a
        ld a, 0xDF
        out (PSG), a
        ld a, 0xFF
        out (PSG), a
        jp tms_demo

nmi:
        push af
        in a, (VDP_CTRL)        ; clears the frame flag: the next frame end interrupts again
        ld a, (frames)
        inc a
        ld (frames), a
        pop af
        retn

; Joystick: Right is bit 1 (active low). Keypad code goes to keycode.
read_pad:
        out (0x80), a           ; keypad mode
        in a, (0xFC)
        ld (keycode), a
        out (0xC0), a           ; joystick mode
        in a, (0xFC)
        cpl
        rrca
        and 1
        ret

        include "vdp_util.inc"
        include "tms_demo.inc"
