// The dataflow library's debug channels.
//
// Five channels (stack analysis, slicing, conversion to the semantics layer, symbolic expansion,
// liveness) write diagnostic text to standard error. Each is switched on by its environment
// variable being present at all (any value, the empty one included):
//   DATAFLOW_DEBUG_STACKANALYSIS, DATAFLOW_DEBUG_SLICING, DATAFLOW_DEBUG_CONVERT,
//   DATAFLOW_DEBUG_EXPAND, DATAFLOW_DEBUG_LIVENESS.
// The environment is read once per process, on the first call of any query or print function,
// and each channel that it switches on says so once on standard error. Later changes of the
// environment are not seen.
#ifndef SOLLUX_DEBUG_DATAFLOW_H
#define SOLLUX_DEBUG_DATAFLOW_H

/** 1 when the channel is on, else 0. */
int df_debug_stackanalysis_on();
int df_debug_slicing_on();
int df_debug_convert_on();
int df_debug_expand_on();
int df_debug_liveness_on();

/** printf-style output on one channel: 0 and nothing written while the channel is off, -1 for a
 *  null format, else what the C library's formatted print returns. No prefix, newline or flush
 *  is added. */
int stackanalysis_printf_int(const char *format, ...) __attribute__((format(printf, 1, 2)));
int slicing_printf_int(const char *format, ...) __attribute__((format(printf, 1, 2)));
int convert_printf_int(const char *format, ...) __attribute__((format(printf, 1, 2)));
int expand_printf_int(const char *format, ...) __attribute__((format(printf, 1, 2)));
int liveness_printf_int(const char *format, ...) __attribute__((format(printf, 1, 2)));

/** Sets the integer that flag refers to to 1; does not read the environment. */
void set_debug_flag(int &flag);

#endif
