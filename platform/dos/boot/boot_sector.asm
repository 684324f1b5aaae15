; The boot sector of ZADEVAZAD.img: loads the resident DOS (mini_dos.asm)
; from the sectors behind it and starts it with the boot drive in DL.
;
; The DOS is at most DOS_SECTORS sectors long and starts at the second
; sector; all of them lie on the first track, so one BIOS read fetches them.

        bits    16
        org     0x7C00

%include "layout.inc"

start:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        cld
        mov     [boot_drive], dl

        mov     si, 3                   ; a floppy read may fail while the motor spins up
.read:
        mov     ax, DOS_SEG
        mov     es, ax
        xor     bx, bx
        mov     ax, 0x0200 | DOS_SECTORS
        mov     cx, 0x0002              ; cylinder 0, sector 2
        xor     dh, dh
        mov     dl, [boot_drive]
        int     0x13
        jnc     .loaded
        xor     ah, ah                  ; reset the drive, then again
        mov     dl, [boot_drive]
        int     0x13
        dec     si
        jnz     .read

        mov     si, read_failed
.say:
        lodsb
        test    al, al
        jz      .halt
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     .say
.halt:
        cli
        hlt
        jmp     .halt

.loaded:
        mov     dl, [boot_drive]
        jmp     DOS_SEG:0

read_failed:
        db      "Mini-DOS: Lesefehler beim Start", 13, 10, 0
boot_drive:
        db      0

        times   510 - ($ - $$) db 0
        dw      0xAA55
