/* The records go strictly between the runtime's two bounding variables. */
SECTIONS {
  .rt_irel : {
    *(.data.TRAVEXirel_start)
    *(.data.rt_irel_table)
    *(.data.TRAVEXirel_end)
  }
} INSERT AFTER .data;
