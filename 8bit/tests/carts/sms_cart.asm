; Master System / Game Gear test cartridge (assemble with GG set to 0 or 1). Mode 4 with
; tiles of every flip and palette, sprites, scrolling, the 224-line mode, the line
; interrupt, a tone and white noise, the joystick steering a sprite, PAUSE counted on the
; NMI, and the Sega mapper: bank numbers and cartridge RAM read back into RAM at 0xC100.
VDP_DATA: equ 0xBE
VDP_CTRL: equ 0xBF
PSG:      equ 0x7F
frames:   equ 0xC000
spritex:  equ 0xC001
padbits:  equ 0xC002
lineirqs: equ 0xC003
pauses:   equ 0xC004
results:  equ 0xC100

        org 0x0000
        di
        im 1
        ld sp, 0xDFF0
        jp start

        ds 0x0038 - $, 0
        push af
        in a, (VDP_CTRL)
        rlca
        jr c, irq_frame
        ld a, (lineirqs)
        inc a
        ld (lineirqs), a
        pop af
        ei
        reti
irq_frame:
        ld a, (frames)
        inc a
        ld (frames), a
        pop af
        ei
        reti

        ds 0x0066 - $, 0
        push af
        ld a, (pauses)
        inc a
        ld (pauses), a
        pop af
        retn

start:
        xor a
        ld (frames), a
        ld (lineirqs), a
        ld (pauses), a
        call mapper_test

        ld a, 0x9F
        out (PSG), a
        ld a, 0xBF
        out (PSG), a
        ld a, 0xDF
        out (PSG), a
        ld a, 0xFF
        out (PSG), a

        ; display off, Mode 4: names 0x3800, sprite attributes 0x3F00, sprite patterns 0x2000
        ld hl, sms_regs
        call vdp_regs8
        ld a, 0
        ld e, 8
        call vdp_reg
        ld a, 0
        ld e, 9
        call vdp_reg
        ld a, 0x3F
        ld e, 10
        call vdp_reg
        ld hl, 0x0000           ; 512 tiles of patterns
        ld bc, 0x3800
        ld d, 0x00
        call vdp_fill_gen
        ld hl, 0x3800           ; 32 x 28 name entries: every flip, palette and priority
        ld bc, 0x0700
        ld d, 0x00
        call vdp_fill_gen
        ld hl, 0x3F00
        ld de, sms_sprites_y
        ld bc, 9
        call vdp_copy
        ld hl, 0x3F80
        ld de, sms_sprites_xn
        ld bc, 16
        call vdp_copy
        ld a, 40
        ld (spritex), a

        ; colour RAM
        ld a, 0
        out (VDP_CTRL), a
        ld a, 0xC0
        out (VDP_CTRL), a
        ld b, CRAM_BYTES
        ld c, 0
cram_loop:
        ld a, c
        add a, 7
        ld c, a
        out (VDP_DATA), a
        djnz cram_loop

        ; tone on channel 0 (period 254)
        ld a, 0x8E
        out (PSG), a
        ld a, 0x0F
        out (PSG), a
        ld a, 0x90
        out (PSG), a
        if GG
        ld a, 0xF0              ; channel 0 on the left only
        out (0x06), a
        endif

        ld a, 0xE0              ; display on, frame interrupt
        ld e, 1
        call vdp_reg
        ei
        ld b, 16
        call run_frames

        ; scrolled, the line interrupt on every 0x40th line, white noise
        ld a, 13
        ld e, 8
        call vdp_reg
        ld a, 20
        ld e, 9
        call vdp_reg
        ld a, 0x16
        ld e, 0
        call vdp_reg
        ld a, 0xE5
        out (PSG), a
        ld a, 0xF4
        out (PSG), a
        ld b, 16
        call run_frames

        ; 224 lines (mode 11), the left column blanked
        ld a, 0x26
        ld e, 0
        call vdp_reg
        ld a, 0xF0
        ld e, 1
        call vdp_reg
        ld a, 0xFF
        out (PSG), a
idle:
        call wait_frame
        jr idle

; Runs b frames, moving sprite 0 right while Right is held (port 0xDC bit 3, active low).
run_frames:
        push bc
        call wait_frame
        in a, (0xDC)
        ld (padbits), a
        bit 3, a
        jr nz, run_no_move
        ld a, (spritex)
        add a, 3
        ld (spritex), a
run_no_move:
        ld hl, 0x3F80
        call vdp_write_at
        ld a, (spritex)
        out (VDP_DATA), a
        pop bc
        djnz run_frames
        ret

; Sega mapper: slot 2 banks 5, 7 and bank 10 (wraps to 2 in 128 KB), then cartridge RAM.
; Each bank n of the image is filled with n by the test.
mapper_test:
        ld hl, results
        ld a, 5
        ld (0xFFFF), a
        ld a, (0x8000)
        ld (hl), a
        inc hl
        ld a, 7
        ld (0xFFFF), a
        ld a, (0xBFFF)
        ld (hl), a
        inc hl
        ld a, 10
        ld (0xFFFF), a
        ld a, (0x8123)
        ld (hl), a
        inc hl
        ld a, 0x08              ; cartridge RAM at 0x8000
        ld (0xFFFC), a
        ld a, 0x5A
        ld (0x8000), a
        ld a, 0x0C              ; its second half
        ld (0xFFFC), a
        ld a, 0xA5
        ld (0x8000), a
        ld a, 0x08
        ld (0xFFFC), a
        ld a, (0x8000)
        ld (hl), a
        inc hl
        ld a, 0x00              ; ROM again
        ld (0xFFFC), a
        ld a, (0x8000)
        ld (hl), a
        inc hl
        ld a, (0xFFFF)          ; the register reads back
        ld (hl), a
        ld a, 2
        ld (0xFFFF), a
        ret

sms_regs:
        db 0x06, 0xA0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0x03
sms_sprites_y:
        db 50, 70, 70, 70, 70, 70, 70, 70, 0xD0
sms_sprites_xn:
        db 40, 1, 30, 2, 60, 3, 90, 4, 120, 5, 150, 6, 180, 7, 210, 8

        include "vdp_util.inc"

        ds 0x7FF0 - $, 0xFF
        db "TMR SEGA"
        db 0, 0, 0, 0, 0, 0, 0
        if GG
        db 0x6C
        else
        db 0x4C
        endif
