/* IPv4 and IPv6 access lists: named prefix lists that the operator configures, matched
 * against a prefix or a packet. Each list belongs to one family; the IPv4 calls take only
 * IPv4 lists and the IPv6 calls only IPv6 lists (a list of the other family never matches
 * and the call is counted, see testing_acl.h). A list found by name stays valid. */
#ifndef PLAT_ACL_H
#define PLAT_ACL_H

#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

#define ACL_NAME_MAX 64 /* characters of a list name, terminator excluded */

typedef struct acl_list_st acl_list_st;

FWD_BEGIN_C
/* The list of that name, or null when no such list is configured. */
FWD_EXPORT const acl_list_st *ipv4_acl_get_by_name(const char *name);
FWD_EXPORT const acl_list_st *ipv6_acl_get_by_name(const char *name);
/* 1 when the prefix (address bytes in network order, length in bits) lies inside one of the
 * list's entries, else 0 (also for a null list or address, or a length beyond the family). */
FWD_EXPORT int ipv4_acl_match_prefix(const acl_list_st *acl, const void *address, uint32_t length);
FWD_EXPORT int ipv6_acl_match_prefix(const acl_list_st *acl, const void *address, uint32_t length);

/* Referenced lookups: the list of that name with one reference more, to be given back with the
 * release of the same family. 0, 2 (no such list) or 22 (no name or no out pointer); the IPv4
 * lookup takes the caller's event manager, through which the library would report changes. */
FWD_EXPORT zerkno ipv4_acl_getlist_evm(void *event_manager, const char *name, acl_list_st **list);
FWD_EXPORT zerkno ipv6_acl_get_list(const char *name, acl_list_st **list);
FWD_EXPORT void ipv4_acl_release(acl_list_st *list);
FWD_EXPORT void ipv6_acl_release(acl_list_st *list);
/* 1 when the packet's destination address (an IPv4 or IPv6 header at `data`) lies inside one
 * of the list's entries, else 0 (also for a header shorter than the family's). */
FWD_EXPORT int ipv4_acl_match_packet(const acl_list_st *acl, const void *data, uint32_t length);
FWD_EXPORT int ipv6_acl_match_packet(const acl_list_st *acl, const void *data, uint32_t length);
FWD_END_C

#endif
