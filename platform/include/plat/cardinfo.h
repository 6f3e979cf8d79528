/* What the platform says about the card a process runs on: its physical slot, whether the
 * platform is a simulation, the text form of node ids, and the cards without a CPU of their
 * own (forwarded for by a central node). */
#ifndef PLAT_CARDINFO_H
#define PLAT_CARDINFO_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C
/* The slot number of the card this process runs on. */
FWD_EXPORT uint32_t platform_get_pd_slot_num(void);
/* Non-zero on a simulated platform. */
FWD_EXPORT int platform_is_sim_platform(void);
/* Writes the text of a node id (e.g. "0/1/CPU0") into buf: 0, or -1 when it cannot. */
FWD_EXPORT int nodeid_to_str_external(uint32_t nodeid, char *buf, size_t size);
/* The node ids of the CPU-less cards (none unless plat/testing_cardinfo.h set some). Without a
 * list, *count gets the number of cards and the answer is 12 when there are any (a list is
 * needed), else 0. With a list of *count entries, it is filled and *count gets the number
 * written: 0, or 12 when the list is too short (it then holds what fits). 22 without `count`.
 * Can be made to fail. */
FWD_EXPORT zerkno platform_get_static_list_of_cpuless_cards(uint32_t *list, uint32_t *count);
FWD_END_C

#endif
