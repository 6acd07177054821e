/* The message module holds its resources and nothing else: no code, exports or imports. */
SECTIONS
{
  .rsrc __image_base__ + __section_alignment__ : { *(.rsrc) *(.rsrc$*) }
  /DISCARD/ : { *(.text) *(.data) *(.bss) *(.rdata) *(.idata*) *(.edata) *(.reloc) }
}
