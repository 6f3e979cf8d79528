/* The packet library and the packet-switching path, as the forwarding code uses them.
 *
 * - Packet locks: one for the packet-switching process, one for clients.
 * - Packets (`pak_wirepath_type`): a byte buffer with head room and the record fields the
 *   forwarding code reads and writes directly; reads and writes at an offset from the data
 *   start; head trimming and adding; duplicates; per-packet areas (registered by name, fixed
 *   size, zeroed with every packet) and feature data (up to PAK_FSV_MAX_BYTES per slot).
 * - The packet-type library `vdq_*`.
 * - The packet-switching path: interface records (`wirepath_idb_st`) with their egress nodes,
 *   the egress chain (`wirepath_dll_chain_walker`) and local delivery (`mirt_deliver_o`).
 * - The IPv4 and IPv6 packet libraries and the address utilities the forwarding code calls.
 *
 * Status convention: calls that answer a status give 0 on success and a positive errno value
 * on failure; byte transfers (`pak_wirepath_read`, `_write`, `_uint8_get`, `_uint8_put`) give
 * the count transferred (short at the packet's end) or a negative errno value. */
#ifndef PLAT_PAK_H
#define PLAT_PAK_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C
FWD_EXPORT int pak_wirepath_mutex_lock(void);
FWD_EXPORT int pak_wirepath_mutex_unlock(void);
FWD_EXPORT int pak_client_mutex_lock(void);
FWD_EXPORT int pak_client_mutex_unlock(void);
FWD_END_C

/* ---- Records ---------------------------------------------------------------------------- */

/* Packet protocol id (12 IPv4, 19 IPv6, 13 MPLS, 30/32/35 their pre-route forms, 36 L2). */
typedef uint32_t vdq_hemlo_proto_id_type;

/* Protocol ids 0..WIREPATH_PROTO_MAX-1 have a node index in an interface's byte table. */
#define WIREPATH_PROTO_MAX 64
/* Egress nodes, counter pairs and input blocks an interface record holds at most. */
#define WIREPATH_NODE_MAX 8
/* Bit 0 of byte 649 of an interface record: the interface is being deleted. */
#define WIREPATH_IDB_DELETE_IN_PROGRESS 0x01u

typedef struct wirepath_idb_st wirepath_idb_st;

/* One egress node of an interface: the head of the chain that sends one protocol. Nodes of
 * an interface lie 64 bytes apart. */
typedef struct wirepath_node_st {
    char name[32];
    wirepath_idb_st *idb; /* 32: the interface the node belongs to */
    uint32_t proto_id;    /* 40: the protocol id the node sends */
    uint32_t index;       /* 44: position in the interface's node array */
    uint8_t reserved[16]; /* 48 */
} wirepath_node_st;

typedef struct wirepath_counter_pair_st {
    uint64_t packets;
    uint64_t bytes;
} wirepath_counter_pair_st;

/* Per-protocol input block of an interface, handed to the switching functions. */
typedef struct wirepath_input_block_st {
    uint32_t proto_id;
    uint32_t index;
    uint64_t packets;
} wirepath_input_block_st;

/* The packet-switching path's interface record. */
struct wirepath_idb_st {
    uint32_t ifhandle;                                         /* 0 */
    uint32_t if_number;                                        /* 4 */
    char name[64];                                             /* 8 */
    wirepath_node_st *nodes;                                   /* 72: NULL without nodes */
    int8_t node_index[WIREPATH_PROTO_MAX];                     /* 80: by protocol id, -1 none */
    wirepath_counter_pair_st node_counters[WIREPATH_NODE_MAX]; /* 144: by node index */
    uint64_t out_packets;                                      /* 272 */
    uint64_t out_bytes;                                        /* 280 */
    uint64_t out_drops;                                        /* 288 */
    wirepath_input_block_st input_blocks[WIREPATH_NODE_MAX];   /* 296: by node index */
    uint32_t ipv4_counter_count;                               /* 424: IPv4 traffic counters */
    uint32_t ipv6_counter_count;                               /* 428 */
    wirepath_counter_pair_st *ipv4_counters;                   /* 432 */
    wirepath_counter_pair_st *ipv6_counters;                   /* 440 */
    void *owner_ctx;                                           /* 448: the creator's data */
    uint8_t reserved[193];                                     /* 456 */
    uint8_t state;                                             /* 649: WIREPATH_IDB_* bits */
    uint8_t reserved2[6];                                      /* 650 */
};

struct pak_wirepath_buf_st; /* the library's own part of a packet */

/* A packet. The forwarding code reads and writes these fields directly. */
typedef struct pak_wirepath_st {
    uint8_t *data_start;     /* first byte of the packet */
    uint8_t *network_start;  /* the network header, at or after data_start */
    uint32_t length;         /* bytes from data_start to the end */
    uint32_t network_offset; /* network_start - data_start, as last recorded */
    vdq_hemlo_proto_id_type proto_id;
    uint32_t pkt_type;   /* the packet-type library's type (vdq_get_pkt_type) */
    uint32_t input_ifh;  /* input handle word */
    uint32_t second_ifh; /* second handle word (IPv6 egress handle) */
    uint32_t output_ifh;
    uint32_t subscriber_ifh;
    wirepath_idb_st *input_idb;
    wirepath_idb_st *output_idb;
    void *adjacency; /* the AIB entry the packet is sent with */
    uint32_t vrf_id; /* VRF id and table id: one 64-bit pair, in this order */
    uint32_t table_id;
    uint32_t output_kind;            /* output-kind word (30/32: pre-route to the fabric) */
    uint32_t if_number;              /* interface number (vdq_wirepath_set_if_number) */
    struct pak_wirepath_buf_st *buf; /* the library's own; never touched by callers */
} pak_wirepath_type;

/* Feature data held per slot at most. */
#define PAK_FSV_MAX_BYTES 64u

/* The platform's IP address record: family (2 IPv4, 10 IPv6), length in bytes, the address
 * from byte 4 in network order. */
typedef struct ip_addr_t {
    uint8_t family;
    uint8_t length;
    uint8_t reserved[2];
    uint8_t addr[16];
} ip_addr_t;

#ifdef __cplusplus
static_assert(sizeof(wirepath_node_st) == 64);
static_assert(offsetof(wirepath_idb_st, nodes) == 72);
static_assert(offsetof(wirepath_idb_st, node_index) == 80);
static_assert(offsetof(wirepath_idb_st, node_counters) == 144);
static_assert(offsetof(wirepath_idb_st, out_packets) == 272);
static_assert(offsetof(wirepath_idb_st, input_blocks) == 296);
static_assert(offsetof(wirepath_idb_st, ipv4_counters) == 432);
static_assert(offsetof(wirepath_idb_st, state) == 649);
static_assert(sizeof(wirepath_idb_st) == 656);
static_assert(offsetof(pak_wirepath_type, vrf_id) % 8 == 0);
static_assert(offsetof(pak_wirepath_type, table_id) == offsetof(pak_wirepath_type, vrf_id) + 4);
static_assert(sizeof(ip_addr_t) == 20);
static_assert(offsetof(ip_addr_t, addr) == 4);
#endif

FWD_BEGIN_C

/* ---- Packet buffers --------------------------------------------------------------------- */

/* Copies up to `len` bytes at `offset` from the data start; answers the count (0 at or past
 * the end), -EINVAL for a missing argument. */
FWD_EXPORT int pak_wirepath_read(pak_wirepath_type *pak, uint32_t offset, void *dst, uint32_t len);
/* Writes up to `len` bytes inside the packet (it does not grow); answers the count. */
FWD_EXPORT int pak_wirepath_write(pak_wirepath_type *pak, uint32_t offset, const void *src, uint32_t len);
FWD_EXPORT int pak_wirepath_uint8_get(pak_wirepath_type *pak, uint32_t offset, uint8_t *value);
FWD_EXPORT int pak_wirepath_uint8_put(pak_wirepath_type *pak, uint32_t offset, uint8_t value);
/* *offset = to - from when both lie in the packet's buffer and from <= to: 0. Otherwise
 * *offset = -1 and -EINVAL. */
FWD_EXPORT int pak_wirepath_calculate_offset(pak_wirepath_type *pak, const uint8_t *from, const uint8_t *to,
                                             int32_t *offset);
/* Drops `bytes` from the front (they become head room); a network start that falls in front
 * of the new data start moves to it. EINVAL beyond the packet's length. */
FWD_EXPORT int pak_wirepath_trim_head(pak_wirepath_type *pak, uint32_t bytes);
/* Prepends `bytes` zeroed bytes from the head room; ENOBUFS without room. The network start
 * stays where it is. */
FWD_EXPORT int pak_wirepath_add_head(pak_wirepath_type *pak, uint32_t bytes);
FWD_EXPORT int pak_wirepath_add_head_NEW(pak_wirepath_type *pak, uint32_t bytes, uint32_t flags);
/* A copy with the library's default head room: bytes, record fields, areas, feature data. */
FWD_EXPORT int pak_wirepath_duplicate(pak_wirepath_type *pak, pak_wirepath_type **copy);
/* Hands the packet back to the pool; an unknown pointer is counted and ignored. */
FWD_EXPORT void pak_wirepath_return_buffer(pak_wirepath_type *pak);

/* Per-packet areas: a name gets an id; a repeated name answers 0 with the same id (EINVAL
 * when the size differs; ENOSPC beyond 64 areas). Every packet carries a zeroed area of each
 * registered id; the pointer stays valid for the packet's life. */
FWD_EXPORT int pak_wirepath_hssd_register(const char *name, uint32_t *id, uint32_t size);
FWD_EXPORT int pak_wirepath_hssd_get_ptr(pak_wirepath_type *pak, uint32_t id, void **area);
/* The ids of the IPv4, IPv6 and MPLS packet libraries' areas (64 bytes each). */
FWD_EXPORT uint32_t *get_ipv4_hssd_id(void);
FWD_EXPORT uint32_t *get_ipv6_hssd_id(void);
FWD_EXPORT uint32_t *get_mpls_hssd_id(void);

/* Feature data: named slots (64 at most) of up to PAK_FSV_MAX_BYTES bytes per packet. */
FWD_EXPORT int pak_wirepath_fsv_register(const char *name, uint32_t *id);
FWD_EXPORT int pak_wirepath_fsv_set_data(pak_wirepath_type *pak, uint32_t id, const void *data, uint32_t len);
/* 0 when the slot holds data, ENOENT when it holds none, EINVAL for a bad id. */
FWD_EXPORT int pak_wirepath_fsv_data_is_set(pak_wirepath_type *pak, uint32_t id);
/* Points *data at the slot's bytes (valid until the next set or the packet's return) and
 * writes their count; ENOENT when the slot holds nothing. */
FWD_EXPORT int pak_wirepath_fsv_get_data(pak_wirepath_type *pak, uint32_t id, void **data, uint32_t *len);
/* The id of the MPLS packet library's feature data. */
FWD_EXPORT uint32_t *get_mpls_fsv_id(void);

/* ---- Packet types ------------------------------------------------------------------------ */

FWD_EXPORT uint32_t vdq_get_pkt_type(pak_wirepath_type *pak);
FWD_EXPORT int vdq_set_pkt_type(pak_wirepath_type *pak, uint32_t type);
FWD_EXPORT void vdq_wirepath_set_if_number(pak_wirepath_type *pak, uint32_t if_number);

/* ---- Packet-switching path --------------------------------------------------------------- */

/* The interface record of a handle, or NULL. */
FWD_EXPORT wirepath_idb_st *platform_wirepath_idb_map(uint32_t ifhandle);
FWD_EXPORT wirepath_idb_st *wirepath_dll_idb_lookup(uint32_t ifhandle);
/* The fabric interface's record, or NULL when the platform has none. */
FWD_EXPORT wirepath_idb_st *platform_wirepath_get_fint_idb(void);
/* Hands the packet to the node's chain, which owns it from then on. */
FWD_EXPORT void wirepath_dll_chain_walker(pak_wirepath_type *pak, wirepath_node_st *node);
/* Adds `count` to the interface's output drops. */
FWD_EXPORT void wirepath_dll_ifoutput_drop_count(wirepath_idb_st *idb, uint32_t count);
/* Delivers the packet to the router's own stack, which owns it on success (0). */
FWD_EXPORT int mirt_deliver_o(pak_wirepath_type *pak, int flags);

/* ---- IPv4 and IPv6 packet libraries, address utilities ------------------------------------ */

/* The one's-complement sum of `len` bytes, complemented, in the machine's byte order: stored
 * as it is (low byte first on this machine) it is the header checksum; over a header whose
 * checksum is right it gives 0. */
FWD_EXPORT uint16_t ipv4_checksum(const void *data, uint32_t len);
/* Non-zero for an address (network order) no packet may carry: 127/8 and 240/4 other than
 * 255.255.255.255. */
FWD_EXPORT int ipv4_is_bad_class(uint32_t addr);
/* Dotted text of an address (network order) in `buf`; NULL for a missing or short buffer
 * (16 bytes always suffice). */
FWD_EXPORT char *inet_ntoa_r(uint32_t addr, char *buf, uint32_t size);
/* The address bytes of the record (NULL for NULL). */
FWD_EXPORT void *ip_addr_ptr(ip_addr_t *addr);
/* Sets the record to family 2 (4 bytes) or 10 (16 bytes) and copies the address. */
FWD_EXPORT void ip_addr_set(ip_addr_t *addr, uint8_t family, const void *bytes);
/* Non-zero when an IPv6 packet from `src` that came in on `in_ifh` may leave on `out_ifh`
 * toward `dst` as far as address scopes go. */
FWD_EXPORT int ipv6_wirepath_scope_check(uint32_t in_ifh, const void *src, uint32_t out_ifh, const void *dst);
/* The IPv6 next hop the packet is to be sent to: set (0 or a status) and get (0 with the
 * 16 bytes, ENOENT when none is set). */
FWD_EXPORT int ipv6_sw_set_nexthop(pak_wirepath_type *pak, const void *addr);
FWD_EXPORT int ipv6_sw_get_nexthop(pak_wirepath_type *pak, void *addr);

FWD_END_C

#endif
