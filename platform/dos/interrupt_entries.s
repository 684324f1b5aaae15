# The entries through which the processor and DOS enter the program's own
# handlers.  Both may come while anything runs, the program or DOS or the
# BIOS, so they rely on nothing but CS: the data segment and a stack of their
# own are set up from it before C++ code runs.

        .code16
        .text

# Hardware interrupt.  Interrupts stay disabled throughout and the handler
# never enables them, so the entry is never re-entered and one save area
# serves.
        .globl  zad_irq_entry
zad_irq_entry:
        movl    %esp, %cs:irq_saved_esp
        movw    %ss, %cs:irq_saved_ss
        movw    %cs, %cs:irq_scratch
        movw    %cs:irq_scratch, %ss
        movl    $irq_stack_top, %esp
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushw   %cs
        popw    %ds
        pushw   %cs
        popw    %es
        cld
        calll   *zad_irq_target
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        lssl    %cs:irq_saved_esp, %esp
        iret

# INT 23h.  The program ends from here and never returns to DOS's caller,
# so nothing of the interrupted state needs keeping.
        .globl  zad_break_entry
zad_break_entry:
        cli
        movw    %cs, %ax
        movw    %ax, %ss
        movl    $break_stack_top, %esp
        movw    %ax, %ds
        movw    %ax, %es
        sti
        cld
        calll   zad_dos_break

        .bss
        .balign 4
irq_saved_esp:                          # read back by lssl: offset, then segment
        .skip   4
irq_saved_ss:
        .skip   2
irq_scratch:
        .skip   2
        .balign 4
irq_stack:
        .skip   512
irq_stack_top:
        .balign 4
break_stack:
        .skip   1024
break_stack_top:

        .section .note.GNU-stack, "", @progbits
