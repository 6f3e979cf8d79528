/* The debug framework: debug event records registered under a tuple root, switched on and off
 * by name, with a configuration callback per root. */
#ifndef PLAT_DEBUG_H
#define PLAT_DEBUG_H

#include <stdint.h>

#include "fwd_export.h"
#include "plat/dbgout.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Operation 1: a value was set on a record; 2: it was cleared. For a record whose value type
 * (value_size) is DEBUG_VALUE_STRING, `debug_ctx` is the string (NUL-terminated). */
typedef zerkno (*debug_config_cb)(int operation, debug_event_st *record, void *debug_ctx);

/* Value type of a record that takes a string from the operator. */
#define DEBUG_VALUE_STRING 8u

/* Print filter of an event: called by dbgout with the caller's filter context and the filter
 * installed for the event; the line is printed only when it answers non-zero. */
typedef int (*debug_filter_check_fn)(const void *filter_ctx, const void *filter);

/* Codes the framework answers for what is already done. */
#define DEBUG_ZERK_EVENT_EXISTS 0xa1631200u
#define DEBUG_ZERK_FLAG_ALREADY_SET 0x41630a00u
#define DEBUG_ZERK_ROOT_EXISTS 0x21630e00u
#define DEBUG_ZERK_ROOT_BUSY 0x21631000u

FWD_EXPORT zerkno debug_init_event(debug_event_st *record, debug_event_st *array, uint32_t index,
                                   uint32_t flags, const char *name, uint32_t value_size);
/* operation 1 switches the record on, 2 off. */
FWD_EXPORT zerkno debug_set_flag_immediate(debug_event_st *record, int operation, const void *value,
                                           uint32_t value_size, uint32_t flags, uint32_t reserved);
FWD_EXPORT zerkno debug_register(const char *root, debug_event_st *array, void *event_manager, uint32_t flags,
                                 uint32_t reserved, debug_config_cb callback, uint32_t reserved2);
FWD_EXPORT zerkno debug_cleanup(const char *root);

/* Binds the library's debug tuples to the event manager's process hooks. */
FWD_EXPORT zerkno debug_dll_hook(void *event_manager, uint32_t flags);
/* Lets the event manager deliver debug configuration events. */
FWD_EXPORT zerkno debug_events_evh(void *event_manager);
/* Installs (replaces) the print filter of a record; a null check removes it. The framework
 * keeps the filter pointer as the record's application reference; it never frees it. */
FWD_EXPORT zerkno debug_install_filter(debug_event_st *record, debug_filter_check_fn check, void *filter);
/* The filter installed on the record, or null. */
FWD_EXPORT void *debug_get_app_reference(const debug_event_st *record);
/* The value behind the context a configuration callback was given: its type (DEBUG_VALUE_STRING
 * for a string) and its bytes. Valid only during that callback; 22 for an unknown context. */
FWD_EXPORT zerkno debug_get_type_value(const void *debug_ctx, uint32_t *type, const void **value);

FWD_END_C

#endif
