/* Per-protocol operations: one table of operations per forwarding protocol (0 IPv4, 1 IPv6,
 * 2 MPLS), filled at load by the three factories, and the dispatchers through which every
 * caller reaches them. Everything that depends on the address family goes through here:
 * address sizes, prefix records, flow hashing, packet parsing, special prefixes, interface
 * extension layouts, GRE encapsulation. Also the records these operations exchange: the
 * load-balancing info and tuple, the lookup parameters, the packet details and the
 * special-prefix lists. */
#ifndef FIB_PROTO_OPS_H
#define FIB_PROTO_OPS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fib_db_cl.h"
#include "fib_objects.h"
#include "fib_plat_funcs.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "plat/pak.h"
#include "zerkno.h"

/* Lets callers run address-family work by protocol number: a dispatcher indexes
   fib_proto_ext_table with it and calls the slot that a factory installed there, or answers the
   slot's default while the slot is empty. For load balancing, packet details and lookup parameters
   yield a fib_lba_info_st, fib_ldi_hash_input_setup combines that with the hash context into a
   fib_lb_tuple_st, and the platform's slot sees the tuple. The operation table and the
   special-prefix lists are shared by the whole process, so the factories must run before callers
   expect more than defaults. Flow, lookup and packet records are passed in by the caller. */
FWD_BEGIN_C

struct fudr;
/* Both route records are passed by pointer here, so a forward declaration is enough and users of
   this header need not include the route definitions. */
struct fudp;

/* A label has 20 bits, so the largest real one is 0xFFFFF (1048575). This value is 1048577 and
   can't be mistaken for a label read from a packet, which 0 could be, since 0 is a valid label. */
#define FIB_MPLS_NO_LABEL 0x100001u
/* These ids are a different numbering from the protocol numbers 0, 1 and 2 that index the
   operation table. IPv6, for example, is 1 for a dispatcher but 19 in a pkt_proto_id field, and
   passing 19 as a protocol would point far outside the three records. */
#define FIB_PKT_PROTO_IPV4 12u
#define FIB_PKT_PROTO_IPV6 19u
#define FIB_PKT_PROTO_MPLS 13u

/* An IP prefix of the platform: the address record, then the length in bits at byte 20. */
typedef struct fib_ip_prefix_t {
    ip_addr_t addr;
    /* In bits: 0 to 32 for IPv4 and 0 to 128 for IPv6, so one byte is enough. The three reserved
       bytes after it bring the record to 24 bytes, the size asserted at the end of the header. */
    uint8_t length;
    uint8_t reserved21[3];
} fib_ip_prefix_t;

/* Outer header of a tunnel flow, inside the load-balancing info. */
typedef struct fib_lba_tunnel_info_st {
    /* Decides how many bytes src and dst point to, 4 for IPv4 or 16 for IPv6, because the pointers
       carry no length. It uses the protocol numbering, whereas pkt_proto_id in
       fib_lb_tunnel_tuple_st uses 12, 19 and 13, so the value has to be converted and not copied. */
    uint32_t link_type; /* 0 IPv4, 1 IPv6, 2 MPLS */
    uint32_t reserved4;
    const uint8_t *src;
    const uint8_t *dst;
    uint8_t src_add; /* added to an IPv4 source */
    uint8_t ip_proto;
    uint16_t reserved26;
    uint32_t reserved28;
    /* ip_proto must be tested before either member is read. With 115 (L2TP) the eight bytes are a
       pointer to 14 words, 112 bytes in all; with 17 (UDP) the first two of them are a port
       number, and following them as a pointer would read a wild address. */
    union {
        const uint64_t *words; /* 14 words, IP protocol 115 */
        uint16_t src_port;     /* UDP */
    } u;
    /* Lies outside the union, so unlike src_port it doesn't overlap the words pointer. */
    uint16_t dst_port;
    uint8_t reserved42[6];
} fib_lba_tunnel_info_st;

/* A flow's load-balancing info (owned by the caller, usually inside the lookup parameters). */
typedef struct fib_lba_info_st {
    uint32_t protocol;             /* 0: the flow's IP protocol */
    /* Says whether labels holds a stack. The array itself can't tell, because a label of 0 is
       valid. */
    uint32_t label_stack_set;      /* 4 */
    /* Holds as many entries as flls_labels in the tuple. Both arrays take 56 bytes, and the fields
       behind them have asserted offsets (64 here, 108 there), so a deeper stack means changing the
       two records and their assertions together. */
    uint32_t labels[14];           /* 8 */
    uint16_t src_port;             /* 64 */
    uint16_t dst_port;             /* 66 */
    uint32_t ingress_ifh;          /* 68 */
    uint32_t pbts;                 /* 72 */
    uint32_t srte;                 /* 76 */
    uint32_t hash_mode[3];         /* 80 */
    uint32_t tunnel_info_present;  /* 92 */
    fib_lba_tunnel_info_st tunnel; /* 96 */
    uint32_t pw_intf_list_id;      /* 144: pseudowire head end */
    uint32_t pw_label;             /* 148 */
    uint32_t pw_protocol;          /* 152 */
    uint8_t fwd_class;             /* 156 */
    uint8_t reserved157[3];
    uint64_t platform_info;        /* 160 */
    uint32_t el_generate;          /* 168 */
    uint32_t entropy_label;        /* 172 */
    uint32_t hash_output;          /* 176 */
    uint32_t flow_label;           /* 180: IPv6 */
    uint32_t gtp_teid;             /* 184 */
    uint32_t payload;              /* 188: nonzero: an MPLS flow has an IP payload */
    void *pak;                     /* 192 */
    uint32_t marker;               /* 200 */
    uint32_t typed_pkt;            /* 204 */
    uint32_t pkt_type4;            /* 208 */
    uint32_t pkt_type11;           /* 212 */
    uint64_t flow_word64;          /* 216 */
    uint32_t flow_word32;          /* 224 */
    uint32_t pw_vc_internal_label; /* 228 */
    uint64_t info_word;            /* 232 */
} fib_lba_info_st;

/* What the caller of a hash knows of the objects being hashed. */
typedef struct fib_ldi_hash_ctx_st {
    /* The object fields of this context have counterparts in the tuple: parent, child and third
       beside parent_obj_ctx, child_obj_ctx and third_obj_ctx, first_obj beside ctx_first, and
       extra_obj beside ctx_extra, with three entries in both. They are plain pointers, so the
       objects must stay valid until the hash has been computed. */
    void *parent;
    void *child;
    void *third;
    uint32_t child_type;
    uint32_t pkt_proto_id;
    void *plat_ctx;
    void *first_obj;
    void *extra_obj[3];
    uint32_t child_index;
    uint32_t reserved76;
} fib_ldi_hash_ctx_st;

/* The load-balancing tuple handed to the platform's load-balancing slot. */
typedef struct fib_lb_tunnel_tuple_st {
    /* The offsets noted in this record count from the start of the enclosing fib_lb_tuple_st,
       where it begins at byte 184. Subtract 184 for the offset inside it: ip_proto at 232 is byte
       48 here, and the union at 240 is byte 56. */
    uint32_t pkt_proto_id; /* 184 */
    uint32_t reserved4;
    union {
        struct {
            uint32_t src; /* 192 */
            uint32_t dst; /* 196 */
        } v4;
        struct {
            uint8_t src[16]; /* 192 */
            uint8_t dst[16]; /* 208 */
        } v6;
    } addr;
    uint64_t reserved40;
    uint16_t ip_proto; /* 232 */
    uint8_t reserved50[6];
    union {
        uint16_t ports[2];  /* 240: UDP source, destination */
        /* The words are held by value here, while fib_lba_tunnel_info_st holds a pointer to them.
           A tuple is therefore complete without the caller's word array. These 112 bytes set the
           size of the union: 56 + 112 gives the asserted 168. */
        uint64_t words[14]; /* 240..351: IP protocol 115 */
    } u;
} fib_lb_tunnel_tuple_st;

struct fib_lb_tuple_st {
    uint32_t flt_tuples_cfg; /* 0 */
    uint32_t reserved4;
    /* The three layouts overlap from byte 8: an MPLS label uses 4 bytes, an IPv4 pair 8 and the
       IPv6 fields 36. Zeroing the tuple before filling it matters for this reason, since bytes
       left over from an earlier IPv6 flow would otherwise sit behind an IPv4 pair and could make
       equal flows look different. */
    union {
        struct {
            uint32_t src; /* 8 */
            uint32_t dst; /* 12 */
        } v4;
        struct {
            uint8_t src[16];     /* 8 */
            uint8_t dst[16];     /* 24 */
            uint32_t flow_label; /* 40 */
        } v6;
        uint32_t flm_label; /* 8 */
    } addr;
    uint32_t reserved44;
    uint32_t flls_is_label_stack_set; /* 48 */
    uint32_t flls_labels[14];         /* 52 */
    uint32_t flt_router_id;           /* 108 */
    /* Narrower than the 32-bit protocol of fib_lba_info_st. An IP protocol number fits in one
       byte, so the narrowing loses nothing for such values. */
    uint16_t flt_protocol;            /* 112 */
    uint16_t flt_src_port;
    uint16_t flt_dst_port;
    uint16_t reserved118;
    uint32_t flt_input_ifhandle; /* 120 */
    uint32_t reserved124;
    void *parent_obj_ctx; /* 128 */
    void *child_obj_ctx;
    void *third_obj_ctx;
    uint32_t flt_child_obj_type; /* 152 */
    uint32_t reserved156;
    void *flt_plat_ctx;         /* 160 */
    /* Goes with flt_plat_ctx, which is an untyped pointer: without the size a reader can't tell
       how many bytes lie behind it. */
    uint32_t flt_plat_ctx_size; /* 168 */
    uint32_t flt_pbts_enabled;
    uint32_t flt_is_srte_head;
    uint8_t flt_forward_class; /* 180 */
    uint8_t reserved181[3];
    fib_lb_tunnel_tuple_st tunnel; /* 184 */
    uint32_t el_enabled;           /* 352 */
    uint32_t entropy_label;
    uint32_t gtp_teid; /* 360 */
    uint32_t reserved364;
    uint64_t info_word;       /* 368 */
    const void *ctx_first;    /* 376 */
    const void *ctx_extra[3]; /* 384 */
    uint32_t mpls_label_word; /* 408 */
    uint32_t flpt_sel_lcl;
    uint32_t flpt_vc_label;
    uint32_t flpt_vc_internal_label;
    uint64_t flow_word64; /* 424 */
    uint32_t flow_word32; /* 432 */
    uint32_t reserved436;
    uint64_t platform_info; /* 440 */
    /* This field, el_generate and platform_info also exist in fib_lba_info_st, but at other
       offsets (hash_output is at 176 there and at 448 here). Values have to be moved field by
       field; no block copy fits both records. */
    uint32_t hash_output;   /* 448 */
    uint32_t el_generate;
    uint32_t generated_el; /* 456 */
    uint32_t reserved460;
};

/* The load-balancing argument block: the hash input, the flow's info and the payload's packet
 * protocol id (12, 19 or 13); an MPLS hash takes it as its source. */
typedef struct fib_lb_arg_st {
    /* The tuple comes first, so a pointer to this block is also a pointer to its tuple. The info
       follows at byte 464 and the payload id at 704, which is 464 plus the 240 bytes of the info. */
    fib_lb_tuple_st tuple;
    fib_lba_info_st info;
    /* Needed because an MPLS header doesn't name what it carries. Without this id the hash
       couldn't tell whether the addresses in the tuple are the 4-byte or the 16-byte kind. */
    uint32_t payload_proto_id;
    uint32_t reserved;
} fib_lb_arg_st;

/* Parameters and results of one software lookup. */
typedef struct fib_lookup_param_st {
    /* Input and result fields share this record, so one that is used again for a second lookup
       still carries the earlier results unless they are reset. */
    void *flp_pak;
    fib_table_st *flp_table;
    uint32_t flp_table_id;
    uint32_t flp_input_ifh;
    uint32_t flp_dir;
    uint32_t flp_flags;
    uint8_t flp_class;
    uint8_t reserved25[3];
    uint32_t flp_check;
    const void *flp_src;
    const void *flp_dst;
    uint32_t flp_nhid_flag;
    uint32_t reserved52;
    const void *flp_nh_addr;
    uint32_t flp_out_ifh;
    uint32_t flp_bm_ifh;
    uint32_t flp_afi_proto;
    uint32_t afi_tbl_id;
    uint32_t afi_vrf_id;
    uint32_t flp_te_ifh;
    uint32_t flp_labels_imposed;
    uint32_t flp_te_flag;
    uint32_t flp_traffic_index;
    uint32_t flp_dc_result;
    void *flp_proto_area;
    uint32_t flp_vc_label_flag;
    uint32_t flp_nh_proto;
    uint32_t flp_lisp_encap;
    uint32_t flp_tunnel_encap;
    uint32_t flp_p2mp;
    uint32_t flp_p2mp_frr_active;
    void *flp_p2mp_obj;
    uint16_t flp_leaf_word;
    uint8_t reserved146[6];
    /* Embedded by value, so the hash input and the flow's info live exactly as long as the lookup
       parameters, and a pointer taken into them must not outlast the record. The six reserved
       bytes in front bring the block from byte 154 to byte 160, the 8-byte boundary its pointers
       need. */
    fib_lb_arg_st flp_lb_args;
    uint32_t is_php;
    uint32_t flp_key_set;
    fib_prefix_st flp_key;
    uint8_t flp_pwhe;
    uint8_t reserved[3];
    uint32_t flp_mpls_tp;
    uint32_t flp_ms_pw;
    uint32_t flp_v4_over_v6_nh;
    uint32_t flp_single_staged;
    uint32_t is_lookup_external;
    uint32_t flp_v6_over_v4_nh;
    uint32_t reserved_pad;
    void *flp_result_nh;
    void *flp_srv6_data;
    uint32_t flp_nhid;
    uint32_t reserved_end;
} fib_lookup_param_st;

/* Details of one packet's headers (zeroed by whoever provides it before a parse). */
typedef struct fib_pak_details_st {
    /* Twenty bytes leave room for a 16-byte IPv6 address; an IPv4 address fills the first four.
       fib_protocol tells how many count. */
    uint8_t src[20];
    uint8_t dst[20];
    /* The value 3 has no record in fib_proto_ext_table, which has entries 0 to 2. Test for it
       before handing this field to anything that indexes the table. */
    uint32_t fib_protocol; /* 0 IPv4, 1 IPv6, 2 MPLS, 3 unsupported */
    uint32_t typed_pkt;
    uint32_t pkt_type4;
    uint32_t pkt_type11;
    uint32_t frag;
    uint16_t src_port;
    uint16_t dst_port;
    uint16_t length;
    uint16_t transport_off;
    uint8_t hdr_len;
    uint8_t protocol;
    uint8_t tos;
    uint8_t precedence;
    uint8_t ttl;
    uint8_t df;
    uint16_t reserved74;
    uint32_t flow_label;
    uint32_t gtp_teid;
    /* MPLS */
    uint32_t mpls_stack_off;
    uint32_t mpls_bos_off;
    uint32_t mpls_payload_off;
    /* Not the label entry as it stands in the packet: there the bottom-of-stack flag is bit 8 and
       the traffic class takes bits 9 to 11, while here the flag is bit 11. Label 16 at the bottom
       of the stack gives 0x00010000 + 0x800 = 0x00010800, stored as the bytes 00 01 08 00. */
    uint32_t mpls_top_label_key; /* label << 12, bit 11 the bottom of stack, big-endian */
    uint32_t mpls_eli_seen;
    /* Input as well as output. The label walk takes an entropy label when this word holds
       FIB_MPLS_NO_LABEL beforehand, so a caller who wants it must store that value after zeroing
       the details; a zeroed word doesn't ask for it. If the marker is still there after the walk,
       no entropy label was taken. */
    uint32_t mpls_entropy_label;
    /* A numbering of its own: 2 means other here, but MPLS in fib_protocol. It must not be used as
       a protocol number without a test for 2. */
    uint32_t mpls_payload_kind; /* 0 IPv4, 1 IPv6, 2 other */
    uint8_t mpls_exp;
    uint8_t mpls_ttl;
    uint8_t mpls_bos;
    uint8_t reserved115;
    /* IPv6 segment routing header */
    uint16_t srh_sl0_off;
    uint16_t srh_off;
    uint8_t srh_sl;
    uint8_t srh_hdr_len;
    uint8_t srh_next_hdr;
    uint8_t srh_pp_code;
    uint16_t srh_pp_ptr;
    uint16_t reserved126;
} fib_pak_details_st;

/* A list of special prefixes that the FIB manager installs. */
#define FIB_SPL_PFX_MAX 10u
typedef struct fib_spl_pfx_list_st {
    /* Entries 0 to count - 1 are in use, and entry i of ifh, flags, pfx and source together
       describes one prefix. A writer must keep count at or below FIB_SPL_PFX_MAX, as one entry
       more in ifh would already overwrite flags[0]. */
    uint32_t count;
    uint32_t ifh[FIB_SPL_PFX_MAX];
    uint32_t flags[FIB_SPL_PFX_MAX]; /* fib_update_route_flag_t */
    uint32_t reserved84;
    fib_prefix_st pfx[FIB_SPL_PFX_MAX];
    uint32_t source[FIB_SPL_PFX_MAX]; /* fib_route_source_type */
} fib_spl_pfx_list_st;

/* The request of the GRE keepalive exception (slot 38): the network header and the packet. */
typedef struct fib_keepalive_req_st {
    const uint8_t *hdr;
    void *pak;
} fib_keepalive_req_st;

/* The request of the GRE header update (slot 49); the outer header is at the packet's
 * network start. Flags: bit 0 set the TOS, bit 1 OSI payload, bit 2 set the DF word, bit 3 its
 * value. */
typedef struct fib_gre_hdr_upd_st {
    void *pak;
    /* Bit 3 has a meaning when bit 2 is set, which separates clearing the DF word from leaving it
       alone. For example, 0x05 sets the TOS and clears DF, 0x0D sets both, and 0x01 sets the TOS
       and leaves DF untouched. */
    uint8_t flags;
    uint8_t tos;
    /* A 20-byte IPv4 header without options and a basic 4-byte GRE header give 24. It is kept
       apart from inner_len, which counts the bytes behind these headers. */
    uint8_t encap_len; /* outer IP plus GRE */
    uint8_t reserved11;
    uint16_t inner_len;
    uint16_t reserved14;
} fib_gre_hdr_upd_st;

/* The request of the IPv4 sanity check (slot 46). */
typedef struct fib_pak_sanity_req_st {
    void *pak;
    /* Tells the check where to find the header. A wrong value makes it judge other bytes of the
       packet as an IP header. */
    uint32_t at_network_start; /* the header is already at the network start */
    uint32_t verify_checksum;
} fib_pak_sanity_req_st;

/* An EA context; its contents belong to the caller. */
typedef struct fib_ea_ctxt_st {
    /* Fixes the size at 64 bytes, so code that allocates or passes a context needs no knowledge of
       its layout. */
    uint64_t words[8];
} fib_ea_ctxt_st;

/* One protocol's operations: word 0 says the factory has run, words 1 to 57 are the slots. */
typedef struct fib_proto_ext_st {
    /* A pointer-sized word, so that the whole record is an even array of 58 words and slot n lies
       at byte 8 * n. A record can be initialised and still have empty slots, so this word doesn't
       replace the test of the single slot. */
    uintptr_t initialised; /* 0 */
    zerkno (*get_prefix_any)(const fib_prefix_st **out);
    bool (*prefix_is_any)(const uint8_t *addr);
    bool (*prefix_is_maxlen)(const fib_prefix_st *pfx);
    zerkno (*prefix_from_adj)(const void *adj, fib_prefix_st *pfx);
    zerkno (*prefix_from_nh)(const fib_nh_base_st *nh, fib_prefix_st *pfx); /* 5 */
    zerkno (*prefix_set_addr)(fib_prefix_st *pfx, const uint8_t *addr);
    zerkno (*ip_addr_t_from_prefix)(ip_addr_t *ip, const fib_prefix_st *pfx);
    /* src and dst are untyped because their meaning depends on the protocol: addresses for an IP
       hash, the fib_lb_arg_st block for an MPLS one. The result is a number for which 0 is a
       normal value, so failure is reported through err and has to be looked up there. */
    uint32_t (*ldi_hash)(const void *src, const void *dst, fib_ldi_hash_ctx_st *ctx, fib_lba_info_st *info,
                         fib_lb_tuple_st *tuple, uint32_t lbl_type, uint32_t lbl_lvl, uint32_t max_idx,
                         zerkno *err);
    uint32_t (*ldi_nh_array_hash)(const uint8_t *addr, uint32_t len, uint32_t count, const void *key,
                                  zerkno *err);
    zerkno (*dstpfx_frm_pkt)(const uint8_t *hdr, fib_prefix_st *pfx); /* 10 */
    zerkno (*init_nh)(fib_nh_base_st *nh, const fib_prefix_st *pfx);
    zerkno (*init_path)(const struct fudr *route, const struct fudp *dpath, fib_path_base_st *path);
    zerkno (*init_routeless_pathlist)(fib_path_list_st *pl, uint32_t table_id, const uint8_t *addr);
    zerkno (*get_prefix_frm_pl_path)(const fib_path_base_st *path, fib_prefix_st *pfx);
    zerkno (*get_p_addr_from_pl_path)(const fib_path_base_st *path, fib_prefix_st *pfx); /* 15 */
    zerkno (*get_q_addr_from_pl_path)(const fib_path_base_st *path, fib_prefix_st *pfx);
    /* The two placeholders keep the later slots at their numbers. Without them get_pl_size would
       move from word 19 to word 17, and the offset assertions below would fail. */
    void (*unused17)(void);
    void (*unused18)(void);
    uint32_t (*get_pl_size)(void);
    uint32_t (*get_pl_path_size)(void); /* 20 */
    uint32_t (*get_pl_info_size)(void);
    /* The interface extension differs between protocols, so its size must come from the same
       record as the operations that later work on it. Memory sized with another protocol's answer
       may be too small for them. */
    uint32_t (*get_idb_ext_size)(void);
    void (*idb_set_ext)(fib_idb_ext_base_st *ext, uint64_t value);
    fib_spl_pfx_list_st *(*get_spl_pfx)(void);
    fib_spl_pfx_list_st *(*get_fallback_vrf_spl_pfx)(void); /* 25 */
    zerkno (*pkt_is_icmp)(void *pak, uint32_t *is_icmp, uint32_t *icmp_type);
    zerkno (*set_hssd_info)(void *area, uint32_t bits);
    void *(*get_idb_ext_pddata)(fib_idb_ext_base_st *ext);
    fib_spl_pfx_list_st *(*process_connected_route)(const struct fudr *route);
    uint32_t (*check_puntback)(const void *area); /* 30 */
    zerkno (*get_pfx_tblid)(const fib_prefix_st *pfx, uint32_t in_ifh, fib_prefix_st *key,
                            uint32_t *table_id);
    /* The contexts are asked for by thread protocol, a number separate from the protocol whose
       record is used. Create and get hand the context back through a pointer to pointer, while
       delete takes the context itself. */
    zerkno (*create_ea_ctxt)(uint32_t thread_proto, fib_ea_ctxt_st **ctx);
    zerkno (*delete_ea_ctxt)(uint32_t thread_proto, fib_ea_ctxt_st *ctx);
    zerkno (*get_ea_ctxt)(uint32_t thread_proto, fib_ea_ctxt_st **ctx);
    zerkno (*update_cfg_flags)(fib_idb_ext_base_st *ext, const void *flags); /* 35 */
    uint32_t (*get_intf_cfg_flags)(const fib_idb_ext_base_st *ext);
    uint32_t (*pre_rpf_check)(const uint8_t *src, const uint8_t *dst);
    /* The request is untyped here and in slots 46 and 49, where three different records are
       expected: fib_keepalive_req_st, fib_pak_sanity_req_st and fib_gre_hdr_upd_st. The compiler
       accepts any pointer, so passing the right record is up to the caller. */
    uint32_t (*allow_pkt_on_disabled_intf)(const void *req);
    bool (*prefix_is_v4_mapped)(const fib_prefix_st *pfx);
    zerkno (*extract_v4_prefix)(const fib_prefix_st *pfx, fib_prefix_st *v4); /* 40 */
    zerkno (*build_v6_prefix)(uint32_t v4_addr, fib_prefix_st *out);
    zerkno (*idb_ext_setup_defaults)(fib_idb_ext_base_st *ext);
    zerkno (*get_ip_details)(void *pak, uint32_t offset, fib_pak_details_st *details);
    zerkno (*get_transport_details)(void *pak, uint32_t offset, fib_pak_details_st *details);
    zerkno (*pak_get_details)(void *pak, fib_pak_details_st *details); /* 45 */
    uint32_t (*check_pak_sanity)(const void *req);
    zerkno (*pak_get_lba_info)(fib_lookup_param_st *param);
    zerkno (*pak_get_input_ifh)(void *pak, uint32_t flag, uint32_t *ifh);
    zerkno (*gre_upd_encap_hdr)(void *req);
    zerkno (*gre_no_adj_handler)(fib_lookup_param_st *param, uint32_t kind, uint32_t *forward); /* 50 */
    zerkno (*tunnel_lbl_tuple_update)(const fib_lba_tunnel_info_st *ti, fib_lb_tunnel_tuple_st *area);
    zerkno (*get_ll_details)(fib_idb_ext_base_st *ext, fib_prefix_st *out, const void *ctx);
    zerkno (*fill_ll_details)(fib_idb_ext_base_st *ext, const void *src);
    zerkno (*get_prefix_ipless)(const fib_prefix_st **out);
    uint32_t (*get_ldi_hash_args)(const void *src, const void *dst, fib_lba_info_st *info,
                                  fib_lb_tuple_st *tuple); /* 55 */
    zerkno (*update_idb_ext_ip_addr)(fib_idb_ext_base_st *ext, const ip_addr_t *ip);
    zerkno (*get_idb_ext_ip_addr)(const fib_idb_ext_base_st *ext, ip_addr_t *ip);
} fib_proto_ext_st;

#define FIB_PROTO_EXT_WORDS 58u
/* Indexed by protocol number, with valid indexes 0 to 2. The records can be written after load,
   and a change to one of them affects every later dispatch in the process. */
FWD_EXPORT extern fib_proto_ext_st fib_proto_ext_table[3];

/* The factories: zero the record, install the protocol's operations, mark it initialised and
 * rebuild the protocol's special-prefix records. A null record does nothing. */
FWD_EXPORT void fib_ipv4_proto_ext_factory_init(fib_proto_ext_st *rec);
FWD_EXPORT void fib_ipv6_proto_ext_factory_init(fib_proto_ext_st *rec);
FWD_EXPORT void fib_mpls_proto_ext_factory_init(fib_proto_ext_st *rec);

/* ---- dispatchers: pick the record, test the slot, call it; else the slot's default ---- */
FWD_EXPORT zerkno fib_proto_get_prefix_any(fib_protocol_type proto, const fib_prefix_st **out);
FWD_EXPORT bool fib_proto_prefix_is_any(fib_protocol_type proto, const uint8_t *addr);
/* Takes no protocol, unlike its neighbour above, because the prefix record has to tell its own
   family. The family must therefore be set before the call: a length of 32 is the full length for
   IPv4 but not for IPv6, where it is 128. */
FWD_EXPORT bool fib_proto_prefix_is_maxlen(const fib_prefix_st *pfx);
FWD_EXPORT zerkno fib_prefix_from_adj(fib_protocol_type proto, const void *adj, fib_prefix_st *pfx);
FWD_EXPORT zerkno fib_prefix_from_nh(const fib_nh_base_st *nh, fib_prefix_st *pfx);
FWD_EXPORT zerkno fib_prefix_set_addr(fib_protocol_type proto, fib_prefix_st *pfx, const uint8_t *addr);
/* The opposite direction of fib_ip_addr_t_from_prefix. The table has a slot for that one (word 7)
   but none with this signature. */
FWD_EXPORT zerkno fib_prefix_from_ip_addr_t(fib_prefix_st *pfx, const ip_addr_t *ip);
FWD_EXPORT zerkno fib_ip_addr_t_from_prefix(ip_addr_t *ip, const fib_prefix_st *pfx);
/* The argument order differs from the slot's: info comes before ctx here, and the last three
   numbers run max_idx, lbl_lvl, lbl_type against lbl_type, lbl_lvl, max_idx there. These three are
   plain 32-bit integers, so a swapped pair compiles without a warning and gives a wrong hash. The
   slot takes a tuple where this call takes router_id, which is an input of
   fib_ldi_hash_input_setup. */
FWD_EXPORT uint32_t fib_proto_ldi_hash(fib_protocol_type proto, const void *src, const void *dst,
                                       fib_lba_info_st *info, fib_ldi_hash_ctx_st *ctx, uint32_t router_id,
                                       uint32_t max_idx, uint32_t lbl_lvl, uint32_t lbl_type, zerkno *err);
/* `ldi`: the load info whose next-hop array count is taken (its record at byte 32, u8 at 0). */
FWD_EXPORT uint32_t fib_proto_ldi_nh_array_hash(const void *ldi, const fib_prefix_st *pfx, const void *key,
                                                zerkno *err);
FWD_EXPORT zerkno fib_proto_dstpfx_frm_pkt(fib_protocol_type proto, const uint8_t *hdr, fib_prefix_st *pfx);
FWD_EXPORT zerkno fib_proto_init_nh(fib_protocol_type proto, fib_nh_base_st *nh, const fib_prefix_st *pfx);
FWD_EXPORT zerkno fib_proto_init_path(fib_protocol_type proto, const struct fudr *route,
                                      const struct fudp *dpath, fib_path_base_st *path);
FWD_EXPORT zerkno fib_proto_init_routeless_pathlist(fib_protocol_type proto, fib_path_list_st *pl,
                                                    uint32_t table_id, const uint8_t *addr);
FWD_EXPORT zerkno fib_proto_get_prefix_frm_pl_path(const fib_path_base_st *path, fib_prefix_st *pfx);
FWD_EXPORT zerkno fib_proto_get_p_addr_from_pl_path(const fib_path_base_st *path, fib_prefix_st *pfx);
FWD_EXPORT zerkno fib_proto_get_q_addr_from_pl_path(const fib_path_base_st *path, fib_prefix_st *pfx);
/* The three sizes are answers for one protocol. A path list that is allocated with them must
   afterwards be filled through the same protocol's slots. */
FWD_EXPORT uint32_t fib_proto_get_pl_size(fib_protocol_type proto);
FWD_EXPORT uint32_t fib_proto_get_pl_path_size(fib_protocol_type proto);
FWD_EXPORT uint32_t fib_proto_get_pl_info_size(fib_protocol_type proto);
FWD_EXPORT uint32_t fib_get_idb_ext_size(fib_protocol_type proto);
FWD_EXPORT void fib_idb_set_ext(fib_protocol_type proto, fib_idb_ext_base_st *ext, uint64_t value);
/* Returns a pointer instead of filling a record of the caller, and the lists declared below are
   single objects of the process. Treat the result as shared: writing to it may change what other
   callers see. */
FWD_EXPORT fib_spl_pfx_list_st *fib_proto_get_spl_pfx(fib_protocol_type proto);
FWD_EXPORT fib_spl_pfx_list_st *fib_proto_get_fallback_vrf_spl_pfx(fib_protocol_type proto);
FWD_EXPORT zerkno fib_proto_pkt_is_icmp(fib_protocol_type proto, void *pak, uint32_t *is_icmp,
                                        uint32_t *icmp_type);
FWD_EXPORT zerkno fib_proto_set_hssd_info(fib_protocol_type proto, void *area, uint32_t bits);
FWD_EXPORT void *fib_proto_get_idb_ext_pddata(const void *unused, fib_idb_ext_base_st *ext);
FWD_EXPORT fib_spl_pfx_list_st *fib_proto_process_connected_route(fib_protocol_type proto,
                                                                  const struct fudr *route);
FWD_EXPORT uint32_t fib_proto_check_puntback(fib_protocol_type proto, const void *area);
FWD_EXPORT zerkno fib_proto_get_pfx_tblid(fib_protocol_type proto, const fib_prefix_st *pfx, uint32_t in_ifh,
                                          fib_prefix_st *key, uint32_t *table_id);
/* The two numbers do different jobs: proto picks the record in the table, and thread_proto is
   handed on to the slot. Create, get and delete need the same pair to refer to the same context. */
FWD_EXPORT zerkno fib_proto_create_ea_ctxt(fib_protocol_type proto, uint32_t thread_proto,
                                           fib_ea_ctxt_st **ctx);
FWD_EXPORT zerkno fib_proto_delete_ea_ctxt(fib_protocol_type proto, uint32_t thread_proto,
                                           fib_ea_ctxt_st *ctx);
FWD_EXPORT zerkno fib_proto_get_ea_ctxt(fib_protocol_type proto, uint32_t thread_proto, fib_ea_ctxt_st **ctx);
FWD_EXPORT zerkno fib_proto_update_cfg_flags(fib_protocol_type proto, fib_idb_ext_base_st *ext,
                                             const void *flags);
FWD_EXPORT uint32_t fib_proto_get_intf_cfg_flags(fib_protocol_type proto, const fib_idb_ext_base_st *ext);
FWD_EXPORT uint32_t fib_proto_pre_rpf_check(fib_protocol_type proto, const uint8_t *src, const uint8_t *dst);
FWD_EXPORT uint32_t fib_proto_allow_pkt_on_disabled_intf(fib_protocol_type proto, const void *req);
FWD_EXPORT bool fib_prefix_is_v4_mapped(fib_protocol_type proto, const fib_prefix_st *pfx);
FWD_EXPORT zerkno fib_extract_v4_prefix(fib_protocol_type proto, const fib_prefix_st *pfx, fib_prefix_st *v4);
FWD_EXPORT zerkno fib_build_v6_prefix(fib_protocol_type proto, uint32_t v4_addr, fib_prefix_st *out);
FWD_EXPORT zerkno fib_proto_idb_ext_setup_defaults(fib_protocol_type proto, fib_idb_ext_base_st *ext);
FWD_EXPORT zerkno fib_proto_get_ip_details(fib_protocol_type proto, void *pak, uint32_t offset,
                                           fib_pak_details_st *details);
FWD_EXPORT zerkno fib_proto_get_transport_details(fib_protocol_type proto, void *pak, uint32_t offset,
                                                  fib_pak_details_st *details);
FWD_EXPORT zerkno fib_proto_pak_get_details(fib_protocol_type proto, void *pak, fib_pak_details_st *details);
FWD_EXPORT uint32_t fib_proto_check_pak_sanity(fib_protocol_type proto, const void *req);
FWD_EXPORT zerkno fib_proto_pak_get_lba_info(fib_protocol_type proto, fib_lookup_param_st *param);
FWD_EXPORT zerkno fib_proto_pak_get_input_ifh(fib_protocol_type proto, void *pak, uint32_t flag,
                                              uint32_t *ifh);
/* req must point to a fib_gre_hdr_upd_st, with the outer header already at the packet's network
   start, because the record holds no header pointer of its own. */
FWD_EXPORT zerkno fib_proto_gre_upd_encap_hdr(fib_protocol_type proto, void *req);
FWD_EXPORT zerkno fib_proto_gre_no_adj_handler(fib_protocol_type proto, fib_lookup_param_st *param,
                                               uint32_t kind, uint32_t *forward);
FWD_EXPORT zerkno fib_proto_tunnel_lbl_tuple_update(fib_protocol_type proto, const fib_lba_tunnel_info_st *ti,
                                                    fib_lb_tunnel_tuple_st *area);
FWD_EXPORT zerkno fib_proto_get_ll_details(fib_protocol_type proto, fib_idb_ext_base_st *ext,
                                           fib_prefix_st *out, const void *ctx);
FWD_EXPORT zerkno fib_proto_fill_ll_details(fib_protocol_type proto, fib_idb_ext_base_st *ext,
                                            const void *src);
FWD_EXPORT zerkno fib_proto_get_prefix_ipless(fib_protocol_type proto, const fib_prefix_st **out);
/* Puts router_id second and ctx before info, an order that matches neither fib_proto_ldi_hash nor
   slot 55. It gives the caller the filled tuple without asking for a label level or an index
   limit, so it prepares a hash and doesn't choose an index. */
FWD_EXPORT uint32_t fib_get_ldi_hash_args(fib_protocol_type proto, uint32_t router_id, const void *src,
                                          const void *dst, fib_ldi_hash_ctx_st *ctx, fib_lba_info_st *info,
                                          fib_lb_tuple_st *tuple, zerkno *err);
FWD_EXPORT zerkno fib_proto_update_idb_ext_ip_addr(fib_protocol_type proto, fib_idb_ext_base_st *ext,
                                                   const ip_addr_t *ip);
FWD_EXPORT zerkno fib_proto_get_idb_ext_ip_addr(fib_protocol_type proto, const fib_idb_ext_base_st *ext,
                                                ip_addr_t *ip);

/* Fills the tuple from the info, the router id and the hash context (zeroed first); with
 * tunnel info, the tunnel's protocol fills the tunnel area and its code is the error. */
FWD_EXPORT void fib_ldi_hash_input_setup(uint32_t router_id, fib_lba_info_st *info, fib_ldi_hash_ctx_st *ctx,
                                         fib_lb_tuple_st *tuple, zerkno *err);

/* ---- beside the dispatchers ---- */
FWD_EXPORT fib_protocol_type fib_protocol_type_from_af_inet(uint32_t family);
/* The next two differ in what they are asked with, although their names are nearly the same: this
   one takes a protocol, for use before a next hop exists, and the following one takes an existing
   next hop. Both leave the size in *size and return a code that has to be checked first. */
FWD_EXPORT zerkno fib_get_nh_size(fib_protocol_type proto, uint32_t *size);
FWD_EXPORT zerkno fib_nh_get_size(const fib_nh_base_st *nh, uint32_t *size);
FWD_EXPORT zerkno fib_get_fidb_avlkey(uint32_t thread_proto, void **holder, const void *alloc_ctx, void **key,
                                      const void *tree);
FWD_EXPORT uint8_t *fib_pl_get_path_addr(fib_path_base_st *path);
/* Gets no buffer size, so the caller must provide room for the longest text of the prefix's
   family, including the ending zero. */
FWD_EXPORT void fib_prefix_print(const fib_prefix_st *pfx, char *buf);
FWD_EXPORT const char *fib_prefix2char(const fib_prefix_st *pfx);
FWD_EXPORT const char *fib_addr_print(const uint8_t *addr, fib_protocol_type proto);
FWD_EXPORT const char *fib_leaf2char(const void *unused, const fib_base_st *obj);
/* A fib_prefix_st takes 16 bytes (ten of them fill bytes 88 to 247 of the special-prefix list),
   which has no room for a full IPv6 address together with its length. Hence the separate key
   buffer: keep buf alive and unchanged for as long as pfx is in use. */
FWD_EXPORT zerkno fib_leaf2prefix(const fib_table_st *table, const fib_leaf_st *leaf,
                                  fib_gtrie_leaf_key_st *buf, fib_prefix_st *pfx);
FWD_EXPORT void fib_leaf_get_prefix_cl(const fib_leaf_st *leaf, fib_prefix_st *pfx);
FWD_EXPORT const char *fib_path_base2char(const void *unused, const fib_path_base_st *path);

/* ---- common helpers ---- */
FWD_EXPORT bool fib_prefix_is_any(fib_protocol_type proto, const uint8_t *addr);
FWD_EXPORT bool fib_prefix_is_unspecified(const fib_prefix_st *pfx);
FWD_EXPORT const char *fib_addr_pretty_print(const uint8_t *addr, fib_protocol_type proto);
FWD_EXPORT bool fib_leaf_pfx_is_maxlen(const fib_leaf_st *leaf);
FWD_EXPORT zerkno fib_leaf_copy_prefix_into_fib_ip_prefix(const fib_leaf_st *leaf, fib_ip_prefix_t *out);
FWD_EXPORT zerkno fib_fmt_hook_leaf2prefix(const fib_leaf_st *leaf, fib_prefix_st *pfx, uint8_t *key_buf,
                                           uint32_t reserved);

/* ---- IPv4 and IPv6 special prefixes ---- */
FWD_EXPORT extern fib_spl_pfx_list_st fib_ipv4_spl_pfx;
FWD_EXPORT extern fib_spl_pfx_list_st fib_ipv4_fb_vrf_spl_pfx;
FWD_EXPORT extern fib_spl_pfx_list_st fib_ipv4_conn_spl_pfx;
FWD_EXPORT extern fib_spl_pfx_list_st fib_ipv6_spl_pfx;
FWD_EXPORT extern fib_spl_pfx_list_st fib_ipv6_fb_vrf_spl_pfx;
/* The three IPv4 lists share one index: entry i of the addresses, the mask lengths and the flags
   belongs to one prefix. A new prefix needs an entry in each, in the same position, and five
   entries stay well within the ten of a list record. */
FWD_EXPORT extern const uint8_t fib_ipv4_prefix_list[5][4];
FWD_EXPORT extern const uint32_t fib_ipv4_mask_list[5];
FWD_EXPORT extern const uint32_t fib_ipv4_flags_list[5];
/* Same arrangement as for IPv4, with seven entries and addresses of 16 bytes. Growing the lists
   beyond FIB_SPL_PFX_MAX would overrun the record they are meant for. */
FWD_EXPORT extern const uint8_t fib_ipv6_prefix_list[7][16];
FWD_EXPORT extern const uint32_t fib_ipv6_mask_list[7];
FWD_EXPORT extern const uint32_t fib_ipv6_flags_list[7];
FWD_EXPORT extern const fib_prefix_st fib_ipv6_fb_vrf_prefix;
/* Not constant, unlike the tables above, so these three words can change while the process runs. */
FWD_EXPORT extern uint32_t fib_ipv4_conn_pfx[3];

/* The MPLS label-stack walk: where the stack, its bottom and the payload lie, the top label,
 * the entropy label after an ELI (taken when the details' entropy-label word holds 0x100001),
 * and the payload's details. 22 for a failed read, 0x4ff40200 for a malformed stack. */
FWD_EXPORT zerkno fib_mpls_pak_get_details(void *pak, fib_pak_details_st *details);

/* Scope of an IPv6 prefix: 1 global, 2 link-local, 3 a short prefix over link-local or
 * multicast space, 4 multicast. */
FWD_EXPORT uint32_t ipv6_fib_get_scope(const uint8_t *addr, uint32_t length);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_ip_prefix_t) == 24 && offsetof(fib_ip_prefix_t, length) == 20);
/* The assertions from here on are seen by C++ compilers alone; a C source that includes this
   header doesn't check them, so a layout change must be built with a C++ source too. This one
   gives 8 * 58 = 464 bytes and fails when a slot is added without raising FIB_PROTO_EXT_WORDS. */
static_assert(sizeof(fib_proto_ext_st) == 8 * FIB_PROTO_EXT_WORDS);
/* The total size can't reveal two changes that cancel out, such as one slot added and another
   removed. Pinning slots along the record narrows that down: if this one holds and the next fails,
   the shift lies between words 8 and 19. */
static_assert(offsetof(fib_proto_ext_st, ldi_hash) == 8 * 8);
static_assert(offsetof(fib_proto_ext_st, get_pl_size) == 8 * 19);
static_assert(offsetof(fib_proto_ext_st, get_pfx_tblid) == 8 * 31);
static_assert(offsetof(fib_proto_ext_st, pak_get_lba_info) == 8 * 47);
static_assert(offsetof(fib_proto_ext_st, get_prefix_ipless) == 8 * 54);
static_assert(offsetof(fib_proto_ext_st, get_idb_ext_ip_addr) == 8 * 57);
/* The sum is 4 for count, 40 for ifh, 40 for flags, 4 reserved, 160 for ten prefixes and 40 for
   source. Changing FIB_SPL_PFX_MAX or the size of fib_prefix_st breaks it. */
static_assert(sizeof(fib_spl_pfx_list_st) == 288);
static_assert(offsetof(fib_gre_hdr_upd_st, flags) == 8 && offsetof(fib_gre_hdr_upd_st, inner_len) == 12);
static_assert(offsetof(fib_spl_pfx_list_st, ifh) == 4 && offsetof(fib_spl_pfx_list_st, flags) == 44);
static_assert(offsetof(fib_spl_pfx_list_st, pfx) == 88 && offsetof(fib_spl_pfx_list_st, source) == 248);
static_assert(sizeof(fib_lba_tunnel_info_st) == 48 && offsetof(fib_lba_tunnel_info_st, u) == 32);
static_assert(offsetof(fib_lba_info_st, label_stack_set) == 4 && offsetof(fib_lba_info_st, src_port) == 64);
static_assert(offsetof(fib_lba_info_st, tunnel) == 96 && offsetof(fib_lba_info_st, pw_intf_list_id) == 144);
static_assert(offsetof(fib_lba_info_st, platform_info) == 160 && offsetof(fib_lba_info_st, pak) == 192);
static_assert(offsetof(fib_lba_info_st, info_word) == 232 && sizeof(fib_lba_info_st) == 240);
/* The tuple goes to the platform plug-in by pointer, so both sides must agree on each offset. A
   field that moves here would be read wrongly there without any error, which is why nearly the
   whole record is pinned below. The total is 460 plus the four reserved bytes at the end. */
static_assert(sizeof(fib_lb_tuple_st) == 464);
static_assert(offsetof(fib_lb_tuple_st, addr.v4.src) == 8 && offsetof(fib_lb_tuple_st, addr.v4.dst) == 12);
static_assert(offsetof(fib_lb_tuple_st, addr.v6.dst) == 24 &&
              offsetof(fib_lb_tuple_st, addr.v6.flow_label) == 40);
static_assert(offsetof(fib_lb_tuple_st, addr.flm_label) == 8);
static_assert(offsetof(fib_lb_tuple_st, flls_is_label_stack_set) == 48);
static_assert(offsetof(fib_lb_tuple_st, flls_labels) == 52 &&
              offsetof(fib_lb_tuple_st, flt_router_id) == 108);
static_assert(offsetof(fib_lb_tuple_st, flt_protocol) == 112 &&
              offsetof(fib_lb_tuple_st, flt_src_port) == 114);
static_assert(offsetof(fib_lb_tuple_st, flt_dst_port) == 116);
static_assert(offsetof(fib_lb_tuple_st, flt_input_ifhandle) == 120);
static_assert(offsetof(fib_lb_tuple_st, parent_obj_ctx) == 128 &&
              offsetof(fib_lb_tuple_st, child_obj_ctx) == 136);
static_assert(offsetof(fib_lb_tuple_st, third_obj_ctx) == 144);
static_assert(offsetof(fib_lb_tuple_st, flt_child_obj_type) == 152);
static_assert(offsetof(fib_lb_tuple_st, flt_plat_ctx) == 160 &&
              offsetof(fib_lb_tuple_st, flt_plat_ctx_size) == 168);
static_assert(offsetof(fib_lb_tuple_st, flt_pbts_enabled) == 172);
static_assert(offsetof(fib_lb_tuple_st, flt_is_srte_head) == 176);
static_assert(offsetof(fib_lb_tuple_st, flt_forward_class) == 180);
static_assert(offsetof(fib_lb_tuple_st, tunnel) == 184 && sizeof(fib_lb_tunnel_tuple_st) == 168);
static_assert(offsetof(fib_lb_tuple_st, tunnel.addr.v4.src) == 192);
static_assert(offsetof(fib_lb_tuple_st, tunnel.addr.v4.dst) == 196);
static_assert(offsetof(fib_lb_tuple_st, tunnel.addr.v6.dst) == 208);
static_assert(offsetof(fib_lb_tuple_st, tunnel.ip_proto) == 232 &&
              offsetof(fib_lb_tuple_st, tunnel.u) == 240);
static_assert(offsetof(fib_lb_tuple_st, el_enabled) == 352 &&
              offsetof(fib_lb_tuple_st, entropy_label) == 356);
static_assert(offsetof(fib_lb_tuple_st, gtp_teid) == 360 && offsetof(fib_lb_tuple_st, info_word) == 368);
static_assert(offsetof(fib_lb_tuple_st, ctx_first) == 376 && offsetof(fib_lb_tuple_st, ctx_extra) == 384);
static_assert(offsetof(fib_lb_tuple_st, mpls_label_word) == 408 &&
              offsetof(fib_lb_tuple_st, flpt_sel_lcl) == 412);
static_assert(offsetof(fib_lb_tuple_st, flpt_vc_label) == 416);
static_assert(offsetof(fib_lb_tuple_st, flpt_vc_internal_label) == 420);
static_assert(offsetof(fib_lb_tuple_st, flow_word64) == 424 && offsetof(fib_lb_tuple_st, flow_word32) == 432);
static_assert(offsetof(fib_lb_tuple_st, platform_info) == 440 &&
              offsetof(fib_lb_tuple_st, hash_output) == 448);
static_assert(offsetof(fib_lb_tuple_st, el_generate) == 452 &&
              offsetof(fib_lb_tuple_st, generated_el) == 456);
static_assert(offsetof(fib_lb_arg_st, info) == 464 && offsetof(fib_lb_arg_st, payload_proto_id) == 704);
static_assert(sizeof(fib_pak_details_st) == 128 && offsetof(fib_pak_details_st, fib_protocol) == 40);
static_assert(offsetof(fib_pak_details_st, frag) == 56 && offsetof(fib_pak_details_st, hdr_len) == 68);
static_assert(offsetof(fib_pak_details_st, flow_label) == 76 &&
              offsetof(fib_pak_details_st, mpls_stack_off) == 84);
static_assert(offsetof(fib_pak_details_st, mpls_bos) == 114 &&
              offsetof(fib_pak_details_st, srh_sl0_off) == 116);
static_assert(offsetof(fib_pak_details_st, srh_pp_ptr) == 124);
/* Checks the alignment and not a fixed offset, so fields may be added in front of the block as
   long as the reserved bytes before it are adjusted to keep it on an 8-byte boundary. */
static_assert(offsetof(fib_lookup_param_st, flp_lb_args) % 8 == 0);
#endif

#endif
