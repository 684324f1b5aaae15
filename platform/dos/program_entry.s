# Entry of the .COM program.  DOS has set CS = DS = ES = SS to the PSP's
# segment, IP = 100h and SP near the top of the segment.  The C++ code is
# 32-bit code in 16-bit segments: it calls and returns with 32-bit frames and
# addresses the stack through ESP, whose high half must therefore be zero.

        .code16
        .section .text.entry, "ax", @progbits
        .globl  _start
_start:
        cld
        # Room between the end of the program's data and the stack.
        cmpw    $zad_stack_floor, %sp
        jb      no_memory

        movzwl  %sp, %esp

        # .bss is not in the file: clear it.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        calll   zad_dos_start           # eax = argc
        pushl   $zad_argv
        pushl   %eax
        calll   main
        addl    $8, %esp
        pushl   %eax
        calll   zad_dos_end             # eax = exit status
        movb    $0x4C, %ah
        int     $0x21

no_memory:
        movb    $0x09, %ah
        movw    $no_memory_text, %dx
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

        .section .rodata
no_memory_text:
        .ascii  "Nicht genug Speicher\r\n$"

        .section .note.GNU-stack, "", @progbits
