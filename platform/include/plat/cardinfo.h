/* What the platform says about the card a process runs on: its physical slot, whether the
 * platform is a simulation, and the text form of node ids. */
#ifndef PLAT_CARDINFO_H
#define PLAT_CARDINFO_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* The slot number of the card this process runs on. */
FWD_EXPORT uint32_t platform_get_pd_slot_num(void);
/* Non-zero on a simulated platform. */
FWD_EXPORT int platform_is_sim_platform(void);
/* Writes the text of a node id (e.g. "0/1/CPU0") into buf: 0, or -1 when it cannot. */
FWD_EXPORT int nodeid_to_str_external(uint32_t nodeid, char *buf, size_t size);
FWD_END_C

#endif
