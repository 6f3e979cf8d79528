/* IPv4 and IPv6 access lists: named prefix lists that the operator configures, matched
 * against a prefix. A list found by name stays valid for the life of the process. */
#ifndef PLAT_ACL_H
#define PLAT_ACL_H

#include <stdint.h>

#include "fwd_export.h"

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
FWD_END_C

#endif
