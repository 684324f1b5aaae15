/* A .COM program: one segment, loaded behind the 256-byte PSP at offset
   100h, the entry at its first byte.  Code, constants and initialised data
   are stored in the file; .bss comes last and is cleared by the entry. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

zad_psp_command_tail = 0x80;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
    }
    /* Nothing runs before main or after it: code that needs a static
       constructor or destructor must fail to link rather than misbehave.
       KEEP: the section garbage collection would drop them silently. */
    .no_constructors : {
        KEEP(*(.init_array .init_array.* .ctors .ctors.* .fini_array .fini_array.* .dtors .dtors.* .init .fini))
    }
    ASSERT(SIZEOF(.no_constructors) == 0, "static constructors or destructors are not supported")

    /* Linker-made tables of position-independent or dynamically linked
       code; this program has none of either. */
    .no_relocation_tables : {
        *(.got .got.plt .igot.plt .iplt .plt .rel.* .rela.*)
    }
    ASSERT(SIZEOF(.no_relocation_tables) == 0, "unexpected GOT or PLT: position-independent code")

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(2);
        __bss_end = .;
    }
    /* The stack grows down from the top of the segment towards here. */
    zad_stack_floor = __bss_end + 0x800;
    ASSERT(zad_stack_floor <= 0xFFF0, "program and data leave no room for the stack")

    /DISCARD/ : {
        *(.comment .note .note.* .eh_frame .eh_frame_hdr .debug_* .gnu.* .group)
    }
}
