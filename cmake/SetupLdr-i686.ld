/* The 32-bit loader's layout (cmake/Windows.cmake links SetupLdr with it in
   place of the linker's default script). Every section that is not needed
   costs its 512-byte step of the file and a section header, so the loader
   has five: code, constant data, zero-initialised data, resources and
   relocations.

   The loader runs no start-up code (no C runtime): nothing here collects
   constructors, destructors, TLS callbacks or thread-local data. Should an
   object bring such a section, the linker places it as an orphan, and
   tests/build/check_startup.py fails the build on the map. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }

  /* Constant data, then the imports. The import descriptors, name tables,
     address table (IAT) and names are constant too once the system has
     bound the address table at start: it makes the table writable for that
     and restores the protection after (Windows through the IAT directory
     entry, Wine for each descriptor's thunks). In a read-only section a
     stray write cannot redirect a call through the table.

     The linker fills the import directory and the IAT directory from a
     section named .idata or, when there is none, from the symbols
     .idata$2, .idata$4, .idata$5 and .idata$6 (their values as RVAs): the
     descriptors run from .idata$2 to .idata$4 (the name tables), the
     address table from .idata$5 to .idata$6 (the hint/name entries).
     tests/build/check_imports.py reads both directories of the built file.

     Each import library's head, members and tail sort by member name (h,
     s00000, ..., t): every DLL's tables stay whole and in order. */
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata)
    *(SORT(.rdata$*))
    . = ALIGN(4);
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* The descriptor that ends the list. */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$4))
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$5))
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }

  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }

  /DISCARD/ :
  {
    /* Unwind tables: the 32-bit loader unwinds nothing (no C++ exceptions,
       and no unwinder is linked); what the compiler's support library
       brings along is dead weight. */
    *(.eh_frame*)
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }

  /* The resources, then the initialised writable data. The loader starts
     every variable of its own out zero (in .bss); what is left is zlib's
     flag that its fixed Huffman tables are still to be built, which starts
     out 1 (BUILDFIXED, cmake/Windows.cmake; zlib's sources are used as
     shipped). A .data section for those 4 bytes would cost a 512-byte step
     of the file and a section header; the resource section is writable
     data already and has room after the resource tree. The system finds
     resources by walking the tree from its root at the section's start, so
     the bytes after the tree are the program's. Whatever rewrites the
     loader's resources must keep them (nothing here does: joxpack only
     appends to the loader). tests/build/check_layout.py checks the
     placement on the built file. */
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
    . = ALIGN(4);
    __jox_data_start__ = .;
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    __jox_data_end__ = .;
  }

  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
}
