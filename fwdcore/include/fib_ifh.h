/* Interface-handle predicates, the FIB manager's event-loop thread body and the inventory of
 * CPU-less cards.
 *
 * Predicates: whether an interface is physical, local to this node or non-preferred for load
 * info. On a centralized platform they ask the interface manager (bound once per process, on
 * first use); elsewhere the platform's handle calls. They never fail hard: an error goes to the
 * error output and the answer is false.
 *
 * CPU-less inventory: the node records of the CPU-less cards of a centralized platform, built
 * once from the platform's list with the caller's allocator. There is no free hook: a build
 * that stops half-way leaves the records it made to the caller's allocator (the inventory
 * keeps count 0 and can be built again). Lookups and walks only read; no lock. */
#ifndef FIB_IFH_H
#define FIB_IFH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "plat/evm.h"
#include "zerkno.h"

FWD_BEGIN_C

/* ---- interface-handle predicates ---- */

/* Centralized platform and bit 24 of the handle set. */
FWD_EXPORT bool fib_if_handle_centralised_is_physical(uint32_t ifh);
/* `err` (may be null) is cleared, or gets the reason the answer could not be told. */
FWD_EXPORT bool fib_ifhandle_is_physical(uint32_t ifh, zerkno *err);
/* The node the interface lives on. */
FWD_EXPORT zerkno fib_ifhandle_get_physical_nodeid(uint32_t ifh, uint32_t *nodeid);
/* Whether `nodeid` is this node, or one of its data-plane processors; false when not
 * centralized. `ifh` only names the interface in reports. */
FWD_EXPORT bool fib_if_handle_centralised_is_local(uint32_t nodeid, uint32_t ifh);
FWD_EXPORT bool fib_ifhandle_is_local(uint32_t ifh, zerkno *err);
/* The platform's non-preferred answer for load info over the interface; 0 when it fails. */
FWD_EXPORT uint32_t fib_ifhandle_is_loadinfo_non_preferred(uint32_t ifh);

/* ---- event-loop thread ---- */

/* The body of a FIB manager event thread on the calling thread: opens `conn`, then blocks and
 * dispatches forever. Returns (0) only when it cannot start. `unused` is not read. */
FWD_EXPORT int fib_mgr_thread_loop(void *unused, event_manager_st *conn, uint8_t thread_id);

/* ---- CPU-less inventory ---- */

typedef uint32_t nodeid_td;

/* A node record: 616 bytes from the caller's allocator; what the library does not name belongs
 * to the caller. */
typedef struct fib_cpuless_node_st {
    nodeid_td nodeid;
    uint8_t caller_data[588];
    void *idb_head; /* first interface record of the node */
    void *reserved600;
    struct fib_cpuless_node_st *next;
} fib_cpuless_node_st;

typedef struct fib_cpuless_node_inventory_t {
    uint32_t count;
    uint32_t initialised;
    fib_cpuless_node_st *first;
} fib_cpuless_node_inventory_t;

#define FIB_CPULESS_NODE_SIZE 616u
#define FIB_CPULESS_NODEID_NONE 0xFFFFFFFFu
/* Interface records on a node's list are linked through a link this far into each record; the
 * link's forward pointer (8 bytes further) points at the next record's link. */
#define FIB_CPULESS_IDB_LINK_OFFSET 80u

typedef void *(*fib_cpuless_node_alloc_func)(size_t size);
typedef int (*fib_cpuless_node_walk_func)(fib_cpuless_node_st *node, void *ctx);
typedef int (*fib_cpuless_idb_walk_func)(void *idb, void *ctx, zerkno *err);

/* 0x4ff40200 without inventory or allocator; 0 when already built; the platform's error;
 * 0xcff40800 when memory runs out (the inventory then stays unbuilt). */
FWD_EXPORT zerkno fib_cpuless_node_inventory_init(fib_cpuless_node_inventory_t *inventory,
                                                  fib_cpuless_node_alloc_func alloc);
/* The record of `nodeid`, or null (also for FIB_CPULESS_NODEID_NONE and an unbuilt inventory). */
FWD_EXPORT fib_cpuless_node_st *fib_cpuless_node_lookup(nodeid_td nodeid,
                                                        const fib_cpuless_node_inventory_t *inventory);
/* The address of that record's interface-list head, or null. */
FWD_EXPORT void **fib_cpuless_get_idb_head(nodeid_td nodeid, const fib_cpuless_node_inventory_t *inventory);
/* The callback for each node in order; its first non-zero result ends the walk and is returned. */
FWD_EXPORT int fib_cpuless_node_walk(const fib_cpuless_node_inventory_t *inventory, void *ctx,
                                     fib_cpuless_node_walk_func callback);
/* The callback for each interface record from `first`; a non-zero result or error word ends the
 * walk, which returns the result (0 when only the error word was set). */
FWD_EXPORT int fib_cpuless_idb_walk(void *first, void *ctx, fib_cpuless_idb_walk_func callback);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_cpuless_node_st) == FIB_CPULESS_NODE_SIZE);
static_assert(offsetof(fib_cpuless_node_st, idb_head) == 592);
static_assert(offsetof(fib_cpuless_node_st, reserved600) == 600);
static_assert(offsetof(fib_cpuless_node_st, next) == 608);
static_assert(sizeof(fib_cpuless_node_inventory_t) == 16);
#endif

#endif
