/* IPsec calls of the IPv4 packet library that a protected GRE tunnel's packets go through. */
#ifndef PLAT_IPSEC_H
#define PLAT_IPSEC_H

#include "fwd_export.h"
#include "plat/pak.h"

FWD_BEGIN_C
/* 0 when IPsec is to process the packets of the packet's tunnel, non-zero otherwise. */
FWD_EXPORT int ipv4_wirepath_ipsec_mark_tunnel_processing_required(pak_wirepath_type *pak);
/* -1 when IPsec has taken the packet (it owns it from then on), otherwise 0. */
FWD_EXPORT int ipv4_wirepath_ipsec_classify(pak_wirepath_type *pak);
FWD_END_C

#endif
