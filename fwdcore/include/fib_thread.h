/* The FIB manager's thread registry: the manager's threads register under fixed ids 30 to 35
 * (fib_mgr_thread_id_t: 30 fib_ipv4, 31 fib_ipv6, 32 fib_main, 33 fib_frr, 34 fib_nfn,
 * 35 fib_zol); any code can then ask which manager thread, and which protocol, is running.
 * Each thread writes only its own entry; readers take no lock. */
#ifndef FIB_THREAD_H
#define FIB_THREAD_H

#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_MGR_THREAD_ID_IPV4 30u
#define FIB_MGR_THREAD_ID_IPV6 31u
#define FIB_MGR_THREAD_ID_MAIN 32u
#define FIB_MGR_THREAD_ID_FRR 33u
#define FIB_MGR_THREAD_ID_NFN 34u
#define FIB_MGR_THREAD_ID_ZOL 35u
#define FIB_MGR_THREAD_ID_MAX 36u /* also the answer when the thread is not registered */

/* Clears the whole table. */
FWD_EXPORT void fib_ti_thread_init(void);
/* Registers the calling thread under `id` (30 to 35) and names it; 0x4ff47200 for another id. */
FWD_EXPORT zerkno fib_mgr_set_thread_id(uint32_t id);
FWD_EXPORT void fib_mgr_set_main_thread_id(void);
FWD_EXPORT void fib_mgr_set_frr_thread_id(void);
/* The calling thread's id (36 and 0x4ff47200 when it is not registered). The plain forms
 * report what they cannot answer; the _no_assert forms do not. */
FWD_EXPORT zerkno fib_mgr_get_thread_id(uint8_t *id);
FWD_EXPORT zerkno fib_mgr_get_thread_id_no_assert(uint8_t *id);
/* Protocol by the registered id: 30 IPv4 (0), 31 IPv6 (1), 32 main (3); else 0x4ff47200. */
FWD_EXPORT zerkno fib_mgr_get_thread_protocol_incl_main(uint32_t *protocol);
FWD_EXPORT zerkno fib_mgr_get_thread_protocol_incl_main_no_assert(uint32_t *protocol);
/* Protocol from the thread's per-thread record: 0 or 1; else 0x4ff47200. */
FWD_EXPORT zerkno fib_mgr_get_thread_protocol(uint32_t *protocol);
FWD_EXPORT zerkno fib_mgr_get_thread_protocol_no_assert(uint32_t *protocol);

FWD_END_C

#endif
