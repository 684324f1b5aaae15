; A resident DOS of the smallest kind, for ZADEVAZAD.img: it runs the .COM
; programs listed on the disk one after the other, each as DOS starts a .COM
; (a PSP in front of it, the command tail at 80h, SP at the top of its 64 KiB
; segment), and serves exactly the DOS calls that the program's door makes:
;
;   INT 20h           end the program, status 0
;   INT 21h 07h       one key, no echo, no break check
;   INT 21h 09h       a '$'-ended text to standard output
;   INT 21h 25h/35h   set and get an interrupt vector
;   INT 21h 40h       write to a handle: 0, 1 and 2 are the console
;   INT 21h 44h/00h   device information of a handle
;   INT 21h 44h/06h   input status of a handle
;   INT 21h 4Ch       end the program with a status
;
; Any other INT 21h function, and any of the interrupts 25h to 2Fh, is
; reported on the screen and the debug console and ends the program with
; UNSERVED_STATUS.
;
; Stdin, stdout and stderr are the console.  Keys come from the BIOS (INT
; 16h, the enhanced functions, so that the grey keys keep their E0h
; prefix); text goes to the screen through the BIOS (INT 10h) and, byte for
; byte, to port E9h, QEMU's debug console.  Where the disk's list gives a
; program an input file (as `PROGRAM < KEYS.BIN` would), that file is its
; standard input instead: 07h reads it byte by byte, 44h/00h calls handle 0
; a file on A:, and 44h/06h says whether a byte is left (past the end 07h
; gives 1Ah, Ctrl+Z).
;
; Ctrl+Break (the BIOS's INT 1Bh) and a Ctrl+C waiting in the keyboard
; buffer are noticed, as DOS notices them with BREAK OFF, by the console
; output calls (09h, 40h): DOS then writes ^C and issues INT 23h with the
; caller's registers, and repeats the call if the handler returns.  Function
; 07h does not check: it hands Ctrl+C on as the key 03h, and the code 0000h
; that the BIOS stores for Ctrl+Break as 03h too.
;
; After each program the DOS writes "Mini-DOS: Status N" on its own line
; and starts the next.  After the last one it ends the machine through
; QEMU's isa-debug-exit device at port F4h with the first status other than
; 0, or 0 (QEMU then exits with status * 2 + 1); without that device the
; machine halts.

        bits    16
        org     0

%include "layout.inc"

STACK_TOP       equ DOS_MEMORY
TABLE_BUFFER    equ 0x2000
ENVIRONMENT     equ TABLE_BUFFER + TABLE_SECTORS * 512
ENV_SEG         equ DOS_SEG + ENVIRONMENT / 16

UNSERVED_STATUS equ 0x7F        ; a call this DOS does not serve ended the program
LOAD_STATUS     equ 0x7E        ; a program could not be read from the disk
DEBUG_EXIT_PORT equ 0xF4
DEBUG_CONSOLE   equ 0xE9

; The caller's registers as INT 21h saves them (push ds, push es, pushad).
R_DI            equ 0
R_SI            equ 4
R_BX            equ 16
R_DX            equ 20
R_CX            equ 24
R_AX            equ 28
R_ES            equ 32
R_DS            equ 34
R_IP            equ 36
R_CS            equ 38
R_FLAGS         equ 40

CARRY           equ 0x0001
ERROR_BAD_HANDLE equ 6
STDERR          equ 2

start:
        cli
        mov     ax, cs
        mov     ds, ax
        mov     ss, ax
        mov     sp, STACK_TOP
        cld
        mov     [boot_drive], dl

        ; The vectors this DOS owns.
        xor     ax, ax
        mov     es, ax
        mov     si, vector_list
.vector:
        lodsw                           ; vector number, 0FFFFh at the end
        cmp     ax, 0xFFFF
        je      .vectors_set
        mov     di, ax
        shl     di, 2
        movsw                           ; the handler's offset
        mov     ax, cs
        stosw
        jmp     .vector
.vectors_set:
        sti

        push    ds
        pop     es
        mov     si, environment
        mov     di, ENVIRONMENT
        mov     cx, environment_end - environment
        rep     movsb

        mov     ax, 0x0003              ; 80 x 25 text, cleared
        int     0x10

        call    read_table
        jc      end_machine
        jmp     run_next

; --- The list of programs -----------------------------------------------------

read_table:
        push    ds
        pop     es
        mov     bx, TABLE_BUFFER
        mov     ax, TABLE_LBA
        mov     cx, TABLE_SECTORS
        call    read_sectors
        jc      .failed
        mov     si, TABLE_BUFFER
        mov     di, table_magic
        mov     cx, 8
        repe    cmpsb
        jne     .bad
        mov     ax, [TABLE_BUFFER + 8]
        cmp     ax, MAX_PROGRAMS
        ja      .bad
        test    ax, ax
        jz      .bad
        clc
        ret
.bad:
        mov     si, text_no_table
        call    put_text
.failed:
        mov     byte [status], LOAD_STATUS
        stc
        ret

; Reads CX sectors from sector number AX on to ES:BX, one at a time: a
; sector never straddles a 64 KiB boundary that the floppy's DMA cannot
; cross.  CF on a failure.
read_sectors:
        mov     [read_at], ax
        mov     [read_left], cx
.sector:
        mov     di, 3                   ; tries
.try:
        mov     ax, [read_at]
        xor     dx, dx
        mov     cx, SECTORS_PER_TRACK
        div     cx                      ; ax = track, dx = sector - 1
        mov     cl, dl
        inc     cl
        xor     dx, dx
        mov     si, HEADS
        div     si                      ; ax = cylinder, dx = head
        mov     ch, al
        mov     dh, dl
        mov     dl, [boot_drive]
        mov     ax, 0x0201
        int     0x13
        jnc     .read
        xor     ah, ah                  ; reset the drive, then again
        mov     dl, [boot_drive]
        int     0x13
        dec     di
        jnz     .try
        mov     si, text_read_failed
        call    put_text
        stc
        ret
.read:
        inc     word [read_at]
        add     bx, 512
        dec     word [read_left]
        jnz     .sector
        clc
        ret

; --- Starting a program -------------------------------------------------------

run_next:
        mov     ax, [next_program]
        cmp     ax, [TABLE_BUFFER + 8]
        jae     end_machine
        inc     word [next_program]
        mov     cx, ENTRY_SIZE
        mul     cx
        add     ax, TABLE_BUFFER + TABLE_ENTRIES
        mov     bp, ax                  ; bp: the program's entry

        ; The PSP, cleared first.
        mov     ax, PROG_SEG
        mov     es, ax
        xor     di, di
        xor     ax, ax
        mov     cx, 128
        rep     stosw

        mov     cx, [bp + ENTRY_SECTORS]
        cmp     cx, (0x10000 - 0x100 - 0x200) / 512
        ja      .too_big
        mov     ax, [bp + ENTRY_LBA]
        mov     bx, 0x100
        jcxz    .loaded
        call    read_sectors
        jnc     .loaded
        mov     byte [status], LOAD_STATUS
        jmp     end_machine
.too_big:
        mov     si, text_too_big
        call    put_text
        mov     byte [status], LOAD_STATUS
        jmp     end_machine
.loaded:
        mov     byte [input_redirected], 0
        mov     ax, [bp + ENTRY_INPUT_LBA]
        test    ax, ax
        jz      .keyboard
        mov     cx, [bp + ENTRY_INPUT_BYTES]
        mov     [input_left], cx
        mov     word [input_at], 0
        mov     byte [input_redirected], 1
        add     cx, 511                 ; at most 127 sectors: no carry
        shr     cx, 9                   ; sectors
        jcxz    .keyboard
        mov     bx, INPUT_SEG
        mov     es, bx
        xor     bx, bx
        call    read_sectors
        jnc     .keyboard
        mov     byte [status], LOAD_STATUS
        jmp     end_machine
.keyboard:
        mov     ax, PROG_SEG
        mov     es, ax
        mov     word [es:0x00], 0x20CD  ; INT 20h
        int     0x12                    ; memory in KiB: its end, in paragraphs
        mov     cl, 6
        shl     ax, cl
        mov     [es:0x02], ax
        ; The vectors that DOS gives back when the program ends.
        push    ds
        xor     si, si
        mov     ds, si
        mov     si, 0x22 * 4
        mov     di, 0x0A
        mov     cx, 6
        rep     movsw
        pop     ds
        mov     word [es:0x16], PROG_SEG  ; no parent: the program is its own
        mov     di, 0x18                  ; handles: 0, 1 and 2 the console
        mov     ax, 0x0101
        stosw
        mov     ax, 0xFF01
        stosw
        mov     al, 0xFF
        mov     cx, 16
        rep     stosb
        mov     word [es:0x2C], ENV_SEG
        mov     word [es:0x32], 20
        mov     word [es:0x34], 0x18
        mov     word [es:0x36], PROG_SEG
        mov     word [es:0x50], 0x21CD    ; INT 21h, RETF
        mov     byte [es:0x52], 0xCB
        mov     di, 0x5D                  ; two empty FCBs
        mov     al, ' '
        mov     cx, 11
        rep     stosb
        mov     di, 0x6D
        mov     cx, 11
        rep     stosb
        lea     si, [bp + ENTRY_TAIL]
        mov     di, 0x80
        mov     cx, 64
        rep     movsw

        cli
        mov     ax, PROG_SEG
        mov     ss, ax
        mov     sp, 0xFFFE
        mov     word [ss:0xFFFE], 0     ; a RET from the program reaches INT 20h
        xor     eax, eax
        xor     ebx, ebx
        xor     ecx, ecx
        xor     esi, esi
        xor     edi, edi
        xor     ebp, ebp
        movzx   esp, sp
        mov     dx, PROG_SEG
        mov     ax, dx
        mov     ds, ax
        mov     es, ax
        push    ax
        push    word 0x100
        xor     ax, ax
        sti
        retf

; AL: the program's status.  Comes from INT 20h, INT 21h and the reports of
; unserved calls, on whatever stack the program had.
terminate:
        cli
        mov     bx, DOS_SEG
        mov     ds, bx
        mov     ss, bx
        mov     sp, STACK_TOP
        cmp     byte [status], 0
        jne     .kept
        mov     [status], al            ; the machine's: the first that is not 0
.kept:
        mov     [ended_with], al
        ; INT 22h, 23h and 24h as they were when the program started.
        mov     bx, PROG_SEG
        mov     ds, bx
        mov     si, 0x0A
        xor     di, di
        mov     es, di
        mov     di, 0x22 * 4
        mov     cx, 6
        rep     movsw
        push    cs
        pop     ds
        sti
        cld

        cmp     byte [last_char], 10
        je      .report
        mov     si, text_newline
        call    put_text
.report:
        mov     si, text_status
        call    put_text
        mov     al, [ended_with]
        call    put_decimal
        mov     si, text_newline
        call    put_text
        jmp     run_next

end_machine:
        mov     al, [status]
        out     DEBUG_EXIT_PORT, al
        ; Still here: the machine has no debug-exit device.
        mov     si, text_halted
        call    put_text
.halt:
        cli
        hlt
        jmp     .halt

; --- INT 20h, the default INT 22h/23h/24h and the BIOS's break ------------

int20:
        xor     al, al
        jmp     terminate

; Nothing jumps through INT 22h: the DOS ends a program itself.  Should a
; program do so, it ends as by INT 20h.
int22:
        xor     al, al
        jmp     terminate

; The break request while the program has no handler of its own: it ends.
int23:
        xor     al, al
        jmp     terminate

; No call of this DOS raises a critical error; a program that calls INT 24h
; itself gets "fail".
int24:
        mov     al, 3
        iret

int1b:
        mov     byte [cs:break_flag], 1
        iret

; --- INT 21h --------------------------------------------------------------------

int21:
        sti
        cld
        push    ds
        push    es
        pushad
        mov     bp, sp
        push    cs
        pop     ds
        and     word [bp + R_FLAGS], ~CARRY
        mov     ax, [bp + R_AX]
        cmp     ah, 0x07
        je      fn_read_key
        cmp     ah, 0x09
        je      fn_print
        cmp     ah, 0x25
        je      fn_set_vector
        cmp     ah, 0x35
        je      fn_get_vector
        cmp     ah, 0x40
        je      fn_write
        cmp     ah, 0x44
        je      fn_ioctl
        cmp     ah, 0x4C
        je      fn_exit
        jmp     unserved_21

return_21:
        popad
        pop     es
        pop     ds
        iret

fail_21:                                ; AX = the error code
        mov     [bp + R_AX], ax
        or      word [bp + R_FLAGS], CARRY
        jmp     return_21

fn_exit:
        jmp     terminate               ; AL: the status

; 07h: AL = the next byte of a key; an extended key gives its prefix (00h, or
; E0h for the grey keys) first and its scan code on the next call.
fn_read_key:
        cmp     byte [input_redirected], 0
        je      .keyboard
        mov     al, 0x1A                ; at the end of the file: Ctrl+Z
        cmp     word [input_left], 0
        je      .give
        mov     si, [input_at]
        mov     es, [input_segment]
        mov     al, [es:si]
        inc     word [input_at]
        dec     word [input_left]
        jmp     .give
.keyboard:
        mov     al, [pending_key]
        test    al, al
        jz      .from_bios
        mov     byte [pending_key], 0
        jmp     .give
.from_bios:
        mov     ah, 0x10
        int     0x16
        test    ax, ax
        jnz     .key
        mov     al, 3                   ; Ctrl+Break, as the console driver hands it on
        jmp     .give
.key:
        cmp     al, 0
        je      .extended
        cmp     al, 0xE0
        jne     .give
        test    ah, ah                  ; Alt+224 is the character E0h itself
        jz      .give
.extended:
        mov     [pending_key], ah
.give:
        mov     [bp + R_AX], al
        jmp     return_21

; 09h: DS:DX a text ended by '$'.
fn_print:
        call    break_due
        jc      deliver_break
        mov     es, [bp + R_DS]
        mov     si, [bp + R_DX]
.next:
        mov     al, [es:si]
        cmp     al, '$'
        je      .done
        call    put_char
        inc     si
        jmp     .next
.done:
        mov     byte [bp + R_AX], '$'
        jmp     return_21

; 25h: vector AL = DS:DX.
fn_set_vector:
        xor     bx, bx
        mov     es, bx
        mov     bl, al
        shl     bx, 2
        mov     dx, [bp + R_DX]
        mov     cx, [bp + R_DS]
        cli
        mov     [es:bx], dx
        mov     [es:bx + 2], cx
        sti
        jmp     return_21

; 35h: ES:BX = vector AL.
fn_get_vector:
        xor     bx, bx
        mov     es, bx
        mov     bl, al
        shl     bx, 2
        cli
        mov     dx, [es:bx]
        mov     cx, [es:bx + 2]
        sti
        mov     [bp + R_BX], dx
        mov     [bp + R_ES], cx
        jmp     return_21

; 40h: BX the handle, CX bytes at DS:DX.  AX = the bytes written.
fn_write:
        cmp     word [bp + R_BX], STDERR
        ja      bad_handle
        call    break_due
        jc      deliver_break
        mov     es, [bp + R_DS]
        mov     si, [bp + R_DX]
        mov     cx, [bp + R_CX]
        jcxz    .done
.next:
        mov     al, [es:si]
        call    put_char
        inc     si
        loop    .next
.done:
        mov     ax, [bp + R_CX]
        mov     [bp + R_AX], ax
        jmp     return_21

bad_handle:
        mov     ax, ERROR_BAD_HANDLE
        jmp     fail_21

; 44h: 00h gives the device information of handle BX in DX, 06h its input
; status in AL (FFh ready, 00h not).  The three handles are the console:
; a character device, standard input and output, not at its end; handle 0
; is a file on A: where the input is redirected, never written, ready while
; a byte is left.
fn_ioctl:
        cmp     al, 0x00
        je      .information
        cmp     al, 0x06
        je      .input_status
        jmp     unserved_21
.information:
        cmp     word [bp + R_BX], STDERR
        ja      bad_handle
        mov     ax, 0x80D3
        call    input_is_file
        jnc     .device
        mov     ax, 0x0040
.device:
        mov     [bp + R_DX], ax
        mov     [bp + R_AX], ax
        jmp     return_21
.input_status:
        cmp     word [bp + R_BX], STDERR
        ja      bad_handle
        mov     byte [bp + R_AX], 0xFF
        call    input_is_file
        jnc     .console
        cmp     word [input_left], 0
        jne     return_21
        mov     byte [bp + R_AX], 0x00
        jmp     return_21
.console:
        cmp     word [bp + R_BX], 0
        jne     return_21
        cmp     byte [pending_key], 0
        jne     return_21
        mov     ah, 0x11
        int     0x16
        jnz     return_21
        mov     byte [bp + R_AX], 0x00
        jmp     return_21

; CF when the call's handle (BX) is standard input and that is a file.
input_is_file:
        cmp     word [bp + R_BX], 0
        jne     .no
        cmp     byte [input_redirected], 0
        je      .no
        stc
        ret
.no:
        clc
        ret

; CF when a break is to be delivered: Ctrl+Break was pressed, or the next key
; in the BIOS's buffer is Ctrl+C (taken out of it).
break_due:
        cmp     byte [break_flag], 0
        jne     .due
        mov     ah, 0x11
        int     0x16
        jz      .none
        cmp     ax, 0x0000              ; the code the BIOS stores for Ctrl+Break
        je      .take
        cmp     al, 3
        jne     .none
.take:
        mov     ah, 0x10
        int     0x16
.due:
        mov     byte [break_flag], 0
        stc
        ret
.none:
        clc
        ret

; As DOS: ^C, then INT 23h with the caller's registers; a handler that
; returns with IRET has the call made again.
deliver_break:
        mov     si, text_break
        call    put_text
        popad
        pop     es
        pop     ds
        int     0x23
        jmp     int21

; --- Calls this DOS does not serve -------------------------------------------

unserved_21:
        mov     si, text_unserved_21
        call    put_text
        mov     ax, [bp + R_AX]
        call    put_hex
        mov     si, text_at
        call    put_text
        mov     ax, [bp + R_CS]
        mov     dx, [bp + R_IP]
        sub     dx, 2                   ; the INT instruction
        call    put_address
        mov     al, UNSERVED_STATUS
        jmp     terminate

; The interrupts 25h to 2Fh: each stub pushes its number.
%macro unserved_stub 1
unserved_int_%1:
        push    word %1
        jmp     unserved_int
%endmacro
%assign n 0x25
%rep 0x2F - 0x25 + 1
        unserved_stub n
%assign n n + 1
%endrep

unserved_int:
        push    cs
        pop     ds
        mov     bp, sp
        cld
        mov     si, text_unserved_int
        call    put_text
        mov     ax, [bp]
        call    put_hex_byte
        mov     si, text_h_at
        call    put_text
        mov     ax, [bp + 4]            ; behind the number: IP, CS
        mov     dx, [bp + 2]
        sub     dx, 2
        call    put_address
        mov     al, UNSERVED_STATUS
        jmp     terminate

; --- Text to the screen and the debug console --------------------------------

; AL: one byte.  All registers kept.
put_char:
        push    ax
        push    bx
        out     DEBUG_CONSOLE, al
        mov     [cs:last_char], al
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        pop     bx
        pop     ax
        ret

; DS:SI a text ended by 0.
put_text:
        push    ax
        push    si
.next:
        lodsb
        test    al, al
        jz      .done
        call    put_char
        jmp     .next
.done:
        pop     si
        pop     ax
        ret

; AX in four hex digits.
put_hex:
        push    ax
        mov     al, ah
        call    put_hex_byte
        pop     ax
put_hex_byte:
        push    ax
        shr     al, 4
        call    .digit
        pop     ax
        push    ax
        and     al, 0x0F
        call    .digit
        pop     ax
        ret
.digit:
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:
        jmp     put_char

; AX:DX as SSSS:OOOO, then a line end.
put_address:
        call    put_hex
        mov     al, ':'
        call    put_char
        mov     ax, dx
        call    put_hex
        mov     si, text_newline
        jmp     put_text

; AL in decimal.
put_decimal:
        xor     ah, ah
        mov     bl, 100
        div     bl                      ; al = hundreds, ah = the rest
        mov     bh, 0                   ; bh: a digit was written
        test    al, al
        jz      .tens
        add     al, '0'
        call    put_char
        mov     bh, 1
.tens:
        mov     al, ah
        xor     ah, ah
        mov     bl, 10
        div     bl
        test    al, al
        jnz     .write_tens
        test    bh, bh
        jz      .ones
.write_tens:
        add     al, '0'
        call    put_char
.ones:
        mov     al, ah
        add     al, '0'
        jmp     put_char

; --- Data ---------------------------------------------------------------------

vector_list:
        dw      0x1B, int1b
        dw      0x20, int20
        dw      0x21, int21
        dw      0x22, int22
        dw      0x23, int23
        dw      0x24, int24
%assign n 0x25
%rep 0x2F - 0x25 + 1
        dw      n, unserved_int_ %+ n
%assign n n + 1
%endrep
        dw      0xFFFF

table_magic:            db "ZADPROGS"
text_status:            db "Mini-DOS: Status ", 0
text_unserved_21:       db "Mini-DOS: nicht bedienter Aufruf INT 21h AX=", 0
text_unserved_int:      db "Mini-DOS: nicht bedienter Aufruf INT ", 0
text_h_at:              db "h"
text_at:                db " bei ", 0
text_no_table:          db "Mini-DOS: keine Programmliste auf der Diskette", 13, 10, 0
text_read_failed:       db "Mini-DOS: Lesefehler", 13, 10, 0
text_too_big:           db "Mini-DOS: Programm zu gross", 13, 10, 0
text_halted:            db "Mini-DOS: Maschine angehalten", 13, 10, 0
text_break:             db "^C"
text_newline:           db 13, 10, 0

; No variables, then the program's name, which no program here reads.
environment:            db 0
                        dw 1
                        db "A:\PROGRAMM.COM", 0
environment_end:

boot_drive:             db 0
read_at:                dw 0
read_left:              dw 0
status:                 db 0            ; the machine's
ended_with:             db 0            ; the last program's
next_program:           dw 0
pending_key:            db 0
input_redirected:       db 0
input_segment:          dw INPUT_SEG
input_at:               dw 0
input_left:             dw 0
break_flag:             db 0
last_char:              db 10

%if ($ - $$) > DOS_SECTORS * 512
%error "the DOS does not fit its sectors"
%endif
%if ($ - $$) > TABLE_BUFFER
%error "the DOS overlaps its table buffer"
%endif
