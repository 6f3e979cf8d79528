/* The event monitor: the FIB manager's IPv4 and IPv6 threads capture their debug output into
 * files under "/disk0:/fib_dbg_evtmon" while they handle the events an operator chose (through
 * the string value of the "event-monitor" debug record), and the platform-update failure
 * monitor, which captures the platform-update detail of a thread whose platform update failed.
 * Capture functions take protocol 0 (IPv4) or 1 (IPv6); other values are reported and change
 * nothing. The value may change or be cleared while the manager's threads capture: what they
 * hold (configuration, file) stays valid until they let go of it. */
#ifndef FIB_EVTMON_H
#define FIB_EVTMON_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "fib_types.h"
#include "fwd_export.h"
#include "plat/dbgout.h"
#include "zerkno.h"

FWD_BEGIN_C

/* fib_dbg_evtmon_type */
#define FIB_DBG_EVTMON_NONE 0u
#define FIB_DBG_EVTMON_RTUPD 1u
#define FIB_DBG_EVTMON_RETRY 2u
#define FIB_DBG_EVTMON_TEUPD 3u
#define FIB_DBG_EVTMON_ALL 4u
/* fib_dbg_evtmon_filter_type */
#define FIB_DBG_EVTMON_FILTER_NONE 0u
#define FIB_DBG_EVTMON_FILTER_PREFIX 1u
#define FIB_DBG_EVTMON_FILTER_LABEL 2u
#define FIB_DBG_EVTMON_FILTER_IFH 3u
#define FIB_DBG_EVTMON_FILTER_IFNAME 4u
#define FIB_DBG_EVTMON_FILTER_NEXTHOP 5u
#define FIB_DBG_EVTMON_FILTER_OBJ_PTR 6u

#define FIB_DBG_EVTMON_LABEL_NONE 0x100001u
#define FIB_DBG_EVTMON_DIR "/disk0:/fib_dbg_evtmon"
#define FIB_DBG_EVTMON_BAD_CONFIG 0x4ff43800u

/* The inconsistency capture record in shared memory, pointed to by a protocol root record;
 * written by the event-monitor configuration in the FIB manager only. */
#define FIB_DBG_EVTMON_NAME_SIZE 25u
typedef struct fib_dbg_evtmon_inconsistency_st {
    char vrf_name[FIB_DBG_EVTMON_NAME_SIZE]; /* terminated */
    char acl_name[FIB_DBG_EVTMON_NAME_SIZE]; /* terminated */
    uint8_t reserved50[2];
    uint32_t mpls; /* 1 for MPLS */
} fib_dbg_evtmon_inconsistency_st;

/* Event monitor. The configuration callback is the one given to debug_register for the debug
 * tuple root: operation 1 configures from the record's string value ("#"-separated fields)
 * and ends what the record's value before started, operation 2 forgets it. */
FWD_EXPORT zerkno fib_dbg_evtmon_config_cb(int operation, debug_event_st *record, void *debug_ctx);
/* The print filter installed for a configured record, given what the framework holds for it:
 * 1 lets the print out, 0 drops it. */
FWD_EXPORT int fib_dbg_evtmon_filter_match_cb(const void *filter_ctx, const void *filter);
/* 1 when the event matches the protocol's configuration, on the manager thread of that protocol. */
FWD_EXPORT int fib_dbg_evtmon_match(uint32_t protocol, uint32_t event, uint32_t object_type, uint64_t object,
                                    uint32_t action, uint32_t label, const fib_prefix_st *prefix,
                                    uint32_t ifhandle);
FWD_EXPORT bool fib_dbg_evtmon_is_capture_desired(uint32_t protocol);
FWD_EXPORT bool fib_dbg_evtmon_is_capture_activated(uint32_t protocol);
FWD_EXPORT uint32_t fib_dbg_evtmon_get_capture_count(uint32_t protocol);
FWD_EXPORT void fib_dbg_evtmon_decr_capture_count(uint32_t protocol);
FWD_EXPORT void fib_dbg_evtmon_set_capture_count(uint32_t protocol, uint32_t count);
FWD_EXPORT void fib_dbg_evtmon_clear_capture_count(uint32_t protocol);
FWD_EXPORT void fib_dbg_evtmon_set_capture_activated(uint32_t protocol);
FWD_EXPORT void fib_dbg_evtmon_clear_capture_activated(uint32_t protocol);
/* The calling thread's capture file: its platform-update file while that monitor is active,
 * else the event-monitor file of the IPv4 or IPv6 thread; null for other threads. */
FWD_EXPORT FILE *fib_dbg_evtmon_get_file_ptr(void);
FWD_EXPORT bool fib_dbg_evtmon_could_save_to_file(void);
/* One line (node, time, prefix, text) to the calling IPv4 or IPv6 thread's capture file. */
FWD_EXPORT void fib_dbg_dbgout_to_file(const char *prefix, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
FWD_EXPORT void fib_dbg_dbgout_to_filev(const char *prefix, const char *format, va_list args);

/* Platform-update failure monitor, per FIB manager thread (IPv4, IPv6 and main). */
FWD_EXPORT void fib_dbg_pd_update_activate(uint32_t protocol, uint32_t object_type, uint32_t action);
FWD_EXPORT uint32_t fib_dbg_log_traceback(void);
FWD_EXPORT void fib_dbg_pd_update_deactivate(void);
FWD_EXPORT bool fib_dbg_pd_update_dbgout_is_enabled(void);
FWD_EXPORT void fib_dbgout_pd_update_wrapper(uint32_t protocol, const fib_table_st *table,
                                             const fib_prefix_st *prefix, uint32_t level, const char *format,
                                             ...) __attribute__((format(printf, 5, 6)));
FWD_EXPORT void fib_dbg_dbgout_to_file_pd_update(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_dbg_evtmon_inconsistency_st, vrf_name) == 0);
static_assert(offsetof(fib_dbg_evtmon_inconsistency_st, acl_name) == 25);
static_assert(offsetof(fib_dbg_evtmon_inconsistency_st, mpls) == 52);
static_assert(sizeof(fib_dbg_evtmon_inconsistency_st) == 56);
#endif

#endif
