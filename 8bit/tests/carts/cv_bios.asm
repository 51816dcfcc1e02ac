; A ColecoVision system ROM stand-in for the tests: it does only what the test cartridge
; needs. It starts the cartridge at the address in its header (0x800A) and passes the
; VDP's NMI to the cartridge's NMI entry (0x8021).
        org 0x0000
        ld sp, 0x73B9           ; 0x31 0xB9: the start of every system ROM
        ld hl, (0x800A)
        jp (hl)

        ds 0x0066 - $, 0xFF
        jp 0x8021

        ds 0x2000 - $, 0xFF
