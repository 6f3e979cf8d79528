/* Queries of the logical-router daemon: the logical router a node belongs to. */
#ifndef PLAT_TQD_H
#define PLAT_TQD_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C
/* The name of the node's logical router ("default" unless a test set another): 0, 22 for a
 * missing buffer, 34 when it does not fit. Can be made to fail. */
FWD_EXPORT zerkno tqd_query_lr_name(uint32_t nodeid, char *buf, size_t size);
/* Its id (0 unless a test set another): 0 or 22 for a missing out pointer. Can be made to fail. */
FWD_EXPORT zerkno tqd_query_lr_id(uint32_t nodeid, uint32_t *lr_id);
FWD_END_C

#endif
