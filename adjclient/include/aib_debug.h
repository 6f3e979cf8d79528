/* Debug categories and trace buffers of the AIB library.
 *
 * Seven debug categories, registered under "/debug/aib/api/": the library prints a debug line
 * only while the operator has switched its category on. Trace records go to the process's two
 * trace buffers, opened once by adjclient_ringlog_init. */
#ifndef AIB_DEBUG_H
#define AIB_DEBUG_H

#include <stdint.h>

#include "fwd_export.h"
#include "plat/dbgout.h"
#include "zerkno.h"

/* Category indexes, in the order of the array. */
enum aib_debug_category {
    AIB_DBG_EVENTS = 0,
    AIB_DBG_SHM = 1,
    AIB_DBG_API = 2,
    AIB_DBG_API_ERROR = 3,
    AIB_DBG_UPDATE = 4,
    AIB_DBG_PACKET = 5,
    AIB_DBG_ERRORS = 6,
    AIB_DBG_CATEGORY_COUNT = 7
};

#define AIB_DEBUG_ROOT "/debug/aib/api/"

struct aib_entry_st;

FWD_BEGIN_C

/* The category array (seven records, chained); known from the first call on, every category
 * off until the framework switches it on. */
FWD_EXPORT debug_event_st *aib_get_client_debug_flags(void);
/* Registers the categories with the debug framework once per process (again after a cleanup):
 * 0; the framework's "already there" codes 0x21630E00 and 0x21631000 are returned as they are;
 * any other failure is written to the system log and returned. */
FWD_EXPORT zerkno adjclient_debug_init(void *event_manager);
FWD_EXPORT void adjclient_debug_cleanup(void);
/* Three lines about `entry` on category `category` (its handle, counts, flags, rewrite and
 * layer-3 address in hexadecimal); nothing for a null entry or a category that is off. */
FWD_EXPORT void adjclient_print_adj_entry(uint32_t category, const struct aib_entry_st *entry);

/* Opens the process's slow and fast trace buffers once (0 at once while the fast one is open);
 * reads the process name into adjclient_proc_name first (22 when that fails). A failure of the
 * slow buffer is ignored, one of the fast buffer returned. */
FWD_EXPORT zerkno adjclient_ringlog_init(void);

FWD_END_C

#endif
