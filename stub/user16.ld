/* Only code and the export table go into the image. The default script
   would also lay out an import directory holding nothing but its null
   terminator. .reloc is listed so that ld keeps the image relocatable: the
   code has no absolute addresses, so the section comes out empty and is
   dropped, and the "relocations stripped" flag stays clear. */
SECTIONS
{
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
  }
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(*)
  }
}
