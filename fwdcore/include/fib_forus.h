/* Dispatch of packets addressed to the router to handlers that live in other libraries.
 *
 * Per FIB protocol (IPv4, IPv6, MPLS) a registry keeps, in registration order, at most
 * FIB_FORUS_QUEUE_MAX handlers keyed by transport protocol and ports (a port of 0 matches any).
 * A handler is a function found by name in a library opened by name when it is registered; a
 * registration without a library or function name removes the handler of its key.
 *
 * The packet path walks a registry without a lock while registrations change it: a change
 * links or unlinks an entry with one store under `fib_pak_lock`, and every dispatch runs under
 * an in-flight count, so a removed entry's library is closed and the entry freed only once no
 * dispatch that could have read it still runs (a handler that is running keeps its library). */
#ifndef FIB_FORUS_H
#define FIB_FORUS_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "fib_swfwd.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "plat/pak.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Entries of one protocol's registry at most. */
#define FIB_FORUS_QUEUE_MAX 100u
/* Bytes kept of a handler's library and function names (with the terminator). */
#define FIB_FORUS_NAME_MAX 64u

/* Codes of the registry. */
#define FIB_FORUS_ZERK_NOT_INIT 0x4ff40600u /* the protocol's registry is not initialised */
#define FIB_FORUS_ZERK_NO_MEM 0xcff40800u   /* no memory, or the registry is full */

/* What a registering caller fills. */
typedef struct fib_forus_reg_st {
    uint32_t protocol;     /* transport protocol to match (the packet's next protocol) */
    const void *src_addr;  /* not used for matching */
    const void *dst_addr;  /* not used for matching */
    in_port_t src_port;    /* 0 matches any source port */
    in_port_t dst_port;    /* 0 matches any destination port */
    const char *lib_path;  /* handler library; NULL (or a NULL func_name) removes the handler */
    const char *func_name; /* handler function in that library */
    uint64_t context;      /* handed to the handler on every call */
} fib_forus_reg_st;

/* The argument record of one handler call (32 bytes). */
typedef struct fib_forus_switch_args_st {
    uint64_t context;        /* from the registration */
    pak_wirepath_type *pak;  /* the packet */
    wirepath_node_st **next; /* the caller's next-node out word: the handler may set it */
    uint32_t *result;        /* set to 0 before the call; not read after it */
} fib_forus_switch_args_st;

/* A handler answers a verdict: 0, 3 and 4 take the packet; 5 takes it into MPLS switching;
 * 1 does not take it (result FIB_SWITCH_NO_TABLE); 2 and any other value do not take it. */
typedef int (*fib_forus_handler_fn)(fib_forus_switch_args_st *args);

/* One registered handler. The link is read by the packet path without a lock. */
typedef struct fib_forus_switch_entry_st {
    struct fib_forus_switch_entry_st *next; /* link of the protocol's queue */
    const void *src_addr;                   /* never set by a registration */
    const void *dst_addr;                   /* never set by a registration */
    uint32_t protocol;
    uint16_t src_port; /* 0 = any */
    uint16_t dst_port; /* 0 = any */
    char lib_path[FIB_FORUS_NAME_MAX];
    char func_name[FIB_FORUS_NAME_MAX];
    void *lib_handle;
    fib_forus_handler_fn handler;
    uint64_t context;
} fib_forus_switch_entry_st;

/* Initialises the registry of the packet protocol id's FIB protocol (12/30, 19/32, 13/35; any
 * other id ends the process): debug and trace set-up (its failure is returned), then the queue
 * once. A second call changes nothing but takes another reference of the debug set-up. */
FWD_EXPORT zerkno fib_forus_init(void *event_manager, uint32_t pkt_proto_id);

/* Registers, replaces or removes the handler of the registration's key. 0;
 * FIB_FORUS_ZERK_NOT_INIT before fib_forus_init of that protocol; FIB_FORUS_ZERK_NO_MEM without
 * memory or with a full registry; FIB_SWFWD_ZERK_BAD_ARG for a missing name, or a library or
 * function that cannot be found (nothing is left open). */
FWD_EXPORT zerkno fib_register_forus(uint32_t pkt_proto_id, const fib_forus_reg_st *reg);

/* Hands a packet for the router to the first matching handler: 1 when it took the packet,
 * else 0 (result FIB_SWITCH_NO_TABLE when the registry is not initialised, the packet cannot
 * be read or the handler answered 1). A protocol above 2 ends the process. */
FWD_EXPORT int fib_forus_switch(fib_protocol_type protocol, wirepath_node_st *element, pak_wirepath_type *pak,
                                wirepath_node_st **next, fib_switch_result_type *result);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_forus_reg_st, src_addr) == 8 && offsetof(fib_forus_reg_st, dst_addr) == 16);
static_assert(offsetof(fib_forus_reg_st, src_port) == 24 && offsetof(fib_forus_reg_st, dst_port) == 26);
static_assert(offsetof(fib_forus_reg_st, lib_path) == 32 && offsetof(fib_forus_reg_st, func_name) == 40);
static_assert(offsetof(fib_forus_reg_st, context) == 48 && sizeof(fib_forus_reg_st) == 56);
static_assert(offsetof(fib_forus_switch_args_st, pak) == 8 && offsetof(fib_forus_switch_args_st, next) == 16);
static_assert(offsetof(fib_forus_switch_args_st, result) == 24 && sizeof(fib_forus_switch_args_st) == 32);
static_assert(offsetof(fib_forus_switch_entry_st, protocol) == 24);
static_assert(offsetof(fib_forus_switch_entry_st, src_port) == 28 &&
              offsetof(fib_forus_switch_entry_st, dst_port) == 30);
static_assert(offsetof(fib_forus_switch_entry_st, lib_path) == 32 &&
              offsetof(fib_forus_switch_entry_st, func_name) == 96);
static_assert(offsetof(fib_forus_switch_entry_st, lib_handle) == 160 &&
              offsetof(fib_forus_switch_entry_st, handler) == 168);
static_assert(offsetof(fib_forus_switch_entry_st, context) == 176 &&
              sizeof(fib_forus_switch_entry_st) == 184);
#endif

#endif
