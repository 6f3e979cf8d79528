/* MPLS ingress switching of the packet path: the node that takes a packet into MPLS
 * switching. */
#ifndef PLAT_MPLS_SWITCH_H
#define PLAT_MPLS_SWITCH_H

#include "fwd_export.h"
#include "plat/pak.h"

FWD_BEGIN_C

/* The MPLS ingress node for a packet that reached `element` (the packet path's node the packet
 * is at); the packet stays the caller's. */
FWD_EXPORT wirepath_node_st *mpls_switch_ingress(wirepath_node_st *element, pak_wirepath_type *pak);

FWD_END_C

#endif
