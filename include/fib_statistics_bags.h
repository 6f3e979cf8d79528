/* The FIB statistics bags: the fixed-layout records in which FIB counters leave the FIB
 * library (getters, system-database answers, collector hand-over) and in which readers outside
 * the FIB library (the extended-statistics batch reader) decode them again.
 *
 * Plain C records, little-endian, every field aligned to its own size, every size a multiple
 * of 8. Booleans are 32-bit words. The padding the alignment leaves is implicit; the offsets
 * below are binding and asserted. Nothing here needs the FIB library: the descriptors that
 * describe these records to the bag library live in libfwdcore (fib_stats_bags.h). */
#ifndef FIB_STATISTICS_BAGS_H
#define FIB_STATISTICS_BAGS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the fixed arrays. */
#define FIB_STATS_BAG_MPLS_PATHS 256u    /* paths of one MPLS LSP */
/* Each entry is a 16-byte counter pair, so one table takes 64 * 16 = 1024 bytes. Changing this
   number moves every offset behind such a table. */
#define FIB_STATS_BAG_BGP_PA_INDEXES 64u /* BGP traffic indexes */
/* The listed order is the array index: 0 for IPv4, 1 for IPv6, 2 for MPLS. */
#define FIB_STATS_BAG_OUTPROTS 3u        /* output protocols of a path: IPv4, IPv6, MPLS */
#define FIB_STATS_BAG_FEATURES 2u        /* feature counters of a path (0: traffic matrix) */
/* Dominates the size of the extended bags: 256 paths of 88 bytes are 22528 bytes for each input
   protocol, used or not. */
#define FIB_STATS_BAG_EXT_PATHS 256u     /* paths of one input protocol */
/* Same index order as the output protocols, but a separate constant, since the two dimensions are
   independent. */
#define FIB_STATS_BAG_INPROTS 3u         /* input protocols: IPv4, IPv6, MPLS */

/* Bag 1: exception counters (120 bytes). */
typedef struct fib_statistics_bag_exceptions {
    /* Fifteen 64-bit counters without padding, so the field at position n, counted from 0, is at
       byte 8 * n: fsbe_noroute is position 4, at byte 32. A field added or moved here shifts all
       that follow it for every reader. */
    uint64_t fsbe_switch;
    uint64_t fsbe_receive;
    uint64_t fsbe_broadcast;
    uint64_t fsbe_max_deliver_type;
    uint64_t fsbe_noroute;
    uint64_t fsbe_ttl_expired;
    uint64_t fsbe_redirect;
    uint64_t fsbe_frag_with_df;
    uint64_t fsbe_max_icmp_type;
    uint64_t fsbe_ip_options;
    uint64_t fsbe_unsupported;
    uint64_t fsbe_max_punt_type;
    uint64_t fsbe_fragmented;
    uint64_t fsbe_slow_encap;
    uint64_t fsbe_consumed;
} fib_statistics_bag_exceptions;

/* Bag 2: drop counters (216 bytes). */
typedef struct fib_statistics_bag_drops {
    /* Twenty-seven 64-bit counters, 27 * 8 = 216 bytes. Some names look close to those of bags 1
       and 3, but each bag stores its own values and nothing here ties them together. */
    uint64_t NoRoutePackets;
    uint64_t PuntUnreachablePackets;
    uint64_t TTLExpired;
    uint64_t DFUnreachablePackets;
    uint64_t EncapsulationFailurePackets;
    uint64_t IncompleteAdjacencyPackets;
    uint64_t UnresolvedPrefixPackets;
    uint64_t UnsupportedFeaturePackets;
    uint64_t DiscardPackets;
    uint64_t ChecksumErrorPackets;
    uint64_t FragmenationConsumedPackets;
    uint64_t FragmenationFailurePackets;
    uint64_t NullPackets;
    uint64_t NoFIBTablePackets;
    uint64_t RPFCheckFailurePackets;
    uint64_t ACLInRPFPackets;
    uint64_t RPDestinationDropPackets;
    /* A stored value at byte 136, not the last field: nine more counters follow it. The record
       does not compute it, so whoever fills the bag has to set it. */
    uint64_t TotalNumberOfDropPackets;
    uint64_t MPLSDisabledInterface;
    uint64_t GRELookupFailedDrop;
    uint64_t GREErrorDrop;
    uint64_t LISPPuntDrops;
    uint64_t LispEncapErrorDrops;
    uint64_t LispDecapErrorDrops;
    uint64_t MultiLabelDrops;
    uint64_t UnreachableSRLabelDrops;
    uint64_t TTLExpiredSRLabelDrops;
} fib_statistics_bag_drops;

/* Bag 3: IP traffic and ICMP counters (360 bytes). */
typedef struct fib_statistics_bag_traffic {
    /* The first of twenty 64-bit counters, which end at byte 160. The record then changes width
       three times: a word and a pointer, a run of 32-bit counters, and 64-bit counters again. */
    uint64_t fsbt_hop_count;
    uint64_t fsbt_format_error;
    uint64_t fsbt_bad_source;
    uint64_t fsbt_bad_header;
    uint64_t fsbt_no_protocol;
    uint64_t fsbt_no_gateway;
    uint64_t fsbt_broadcast_in;
    uint64_t fsbt_broadcast_out;
    uint64_t fsbt_num_fragments;
    uint64_t fsbt_unresolved;
    uint64_t fsbt_no_route;
    uint64_t fsbt_no_route_drop;
    uint64_t fsbt_fragfailed_drop;
    uint64_t fsbt_unicast_rpf_drop;
    uint64_t fsbt_no_adj_drop;
    uint64_t fsbt_forced_drop;
    uint64_t fsbt_encap_failed;
    uint64_t fsbt_fragmented;
    uint64_t fsbt_frag_with_df;
    uint64_t fsbt_bad_checksum_err;
    /* Takes bytes 160 to 163; four bytes of padding follow so that the pointer starts at a
       multiple of 8. */
    uint32_t fsbt_rpf_configured; /* boolean */
    /* The record holds only the address. Copying the struct does not copy the characters, so the
       text has to outlive every use of the pointer, and the address means something only in the
       address space it came from. */
    const char *fsbt_acl_name;    /* at most 20 characters */
    /* Start of thirty-seven 32-bit counters. Unlike the 64-bit ones above, they wrap to 0 after
       4294967295, so a difference between two readings should be taken in 32-bit unsigned
       arithmetic. */
    uint32_t Received;
    uint32_t ChecksumError;
    uint32_t Unknown;
    uint32_t Output;
    uint32_t AdminUnreachableSent;
    uint32_t NetworkUnreachableSent;
    uint32_t HostUnreachableSent;
    uint32_t ProtocolUnreachableSent;
    uint32_t PortUnreachableSent;
    uint32_t FragmentUnreachableSent;
    uint32_t AdminUnreachableReceived;
    uint32_t NetworkUnreachableReceived;
    uint32_t HostUnreachableReceived;
    uint32_t ProtocolUnreachableReceived;
    uint32_t PortUnreachableReceived;
    uint32_t FragmentUnreachableReceived;
    uint32_t HopcountSent;
    uint32_t ReassemblySent;
    uint32_t HopcountReceived;
    uint32_t ReasseblyReceived;
    /* Here the received counter comes before the sent one, while the echo and mask pairs below
       have sent first. Go by field name, never by an assumed pair order. */
    uint32_t ParamErrorReceived;
    uint32_t ParamErrorSend;
    uint32_t EchoRequestSent;
    uint32_t EchoRequestReceived;
    uint32_t EchoReplySent;
    uint32_t EchoReplyReceived;
    uint32_t MaskRequestSent;
    uint32_t MaskRequestReceived;
    uint32_t MaskReplySent;
    uint32_t MaskReplyReceived;
    uint32_t SourceQuenchReceived;
    uint32_t RedirectReceived;
    uint32_t RedirectSend;
    uint32_t TimestampReceived;
    uint32_t TimestampReplyReceived;
    uint32_t RouterAdvertReceived;
    uint32_t RouterSolicitReceived;
    /* The 32-bit run ends at 176 + 37 * 4 = 324, so four bytes of padding bring this field to 328. */
    uint64_t LispV4Encap;
    uint64_t LispV4Decap;
    uint64_t LispV6Encap;
    uint64_t LispV6Decap;
} fib_statistics_bag_traffic;

/* Bag 4: counters of one MPLS LSP, per path (10264 bytes). */
typedef struct fib_statistics_bag_mpls_lsp {
    uint32_t fsm_label;
    /* The arrays below have 256 entries whatever this says. Code that uses it as a loop bound must
       keep it to 256 or less. */
    uint32_t fsm_path_cnt;
    /* Five parallel arrays follow, each 256 * 8 = 2048 bytes, and one index means the same path in
       all of them. Path 3 has its packets at 8 + 24 = 32 and its bytes at 2056 + 24 = 2080. */
    uint64_t fsm_stats_pkts[FIB_STATS_BAG_MPLS_PATHS];
    uint64_t fsm_stats_bytes[FIB_STATS_BAG_MPLS_PATHS];
    uint64_t fsm_stats_tm_pkts[FIB_STATS_BAG_MPLS_PATHS];
    uint64_t fsm_stats_tm_bytes[FIB_STATS_BAG_MPLS_PATHS];
    /* Identifies the path at the same index, so entries must be moved in all five arrays together. */
    uint64_t fsm_stats_path_key[FIB_STATS_BAG_MPLS_PATHS];
    /* The sums are stored beside the arrays, at 8 + 5 * 2048 = 10248, and are not derived on
       reading: whoever changes the path counters has to keep them in step. */
    uint64_t fsm_stats_pkts_sum;
    uint64_t fsm_stats_bytes_sum;
} fib_statistics_bag_mpls_lsp;

/* Bag 5: a packet and byte counter pair (16 bytes). */
typedef struct fib_statistics_bag_counter {
    /* The building block of the later bags. Its 16 bytes have no padding, so arrays of it are
       packed. */
    uint64_t fsc_packets;
    uint64_t fsc_bytes;
} fib_statistics_bag_counter;

/* Bag 6: one BGP policy-accounting table, by traffic index (1024 bytes). */
typedef struct fib_statistics_bag_bgppa {
    /* The traffic index is the array position and is not stored in the entry: index 5 is at byte
       80, and valid indexes are 0 to 63. */
    fib_statistics_bag_counter fsbb[FIB_STATS_BAG_BGP_PA_INDEXES];
} fib_statistics_bag_bgppa;

/* Bag 7: the two tables of one direction (2048 bytes). */
typedef struct fib_statistics_bag_bgp_pa_direction {
    /* Both tables use the same traffic index. Source entry i is at 1024 + 16 * i, so index 5 is at
       1104. */
    fib_statistics_bag_counter fsbbd_destination[FIB_STATS_BAG_BGP_PA_INDEXES];
    fib_statistics_bag_counter fsbbd_source[FIB_STATS_BAG_BGP_PA_INDEXES];
} fib_statistics_bag_bgp_pa_direction;

/* Bag 8: BGP policy accounting of one interface (4128 bytes). */
typedef struct fib_statistics_bag_bgp_pa {
    /* The handle and the seven flags make eight 32-bit words, exactly 32 bytes, so the tables
       start without padding. One more word would push both directions back by 8 bytes. */
    uint32_t fsbb_ifhandle;
    uint32_t fsbb_input_configured; /* booleans */
    uint32_t fsbb_input_source_configured;
    uint32_t fsbb_input_destination_configured;
    uint32_t fsbb_output_configured;
    uint32_t fsbb_output_source_configured;
    uint32_t fsbb_output_destination_configured;
    /* Its sense is opposite to the flags above: nonzero means something is missing. A zero-filled
       record therefore reads as not configured, yet with these statistics available. */
    uint32_t fsbb_src_dst_based_stats_not_avail;
    fib_statistics_bag_bgp_pa_direction fsbb_input;
    /* Starts at 32 + 2048 = 2080. The output source counters of index 5 are at 2080 + 1024 + 80 =
       3184. */
    fib_statistics_bag_bgp_pa_direction fsbb_output;
} fib_statistics_bag_bgp_pa;

/* Bag 9: the counters of one traffic index (32 bytes). */
typedef struct fib_statistics_bag_bgp_pa_single {
    /* One input and one output pair, with no split into source and destination tables and no field
       for the index: the reader must know which index it asked for. */
    uint64_t fsbbs_input_packets;
    uint64_t fsbbs_input_bytes;
    uint64_t fsbbs_output_packets;
    uint64_t fsbbs_output_bytes;
} fib_statistics_bag_bgp_pa_single;

/* Bag 10: uRPF drops of one interface (24 bytes). */
typedef struct fib_statistics_bag_rpf {
    uint32_t fsbr_perif_supported; /* boolean */
    uint32_t fsbr_enable;          /* boolean */
    uint64_t fsbr_drops;
    /* The fields end at byte 20, and the 8-byte alignment of the drop counter rounds the record up
       to 24. The last four bytes are padding with no defined content, so records should be
       compared by field and not with memcmp. */
    uint32_t fsbr_ifh; /* interface handle */
} fib_statistics_bag_rpf;

/* Bag 11: uRPF drops with multi-label drops (40 bytes). */
typedef struct fib_statistics_bag_extended_rpf {
    /* Embedded whole and first, trailing padding included, so a pointer to this bag, suitably
       converted, also points at a valid bag 10. The next field starts at 24, not 20. */
    fib_statistics_bag_rpf fsbl_rpf;
    /* Four bytes of padding follow, putting the 64-bit counter at 32. */
    uint32_t fsbl_perif_multi_label_supported; /* boolean */
    uint64_t fsbl_multi_label_drops;
} fib_statistics_bag_extended_rpf;

/* Bag 12: extended counters of one path (88 bytes). */
typedef struct fib_statistics_bag_ext_path {
    uint64_t fsep_key;
    /* One pair per output protocol: after the 8-byte key, IPv4 is at 8, IPv6 at 24 and MPLS at 40. */
    fib_statistics_bag_counter fsep_outprot[FIB_STATS_BAG_OUTPROTS];
    /* Starts at 8 + 3 * 16 = 56, so changing the number of output protocols moves it. */
    fib_statistics_bag_counter fsep_feature[FIB_STATS_BAG_FEATURES];
} fib_statistics_bag_ext_path;

/* Bag 13: extended counters of one input protocol (22560 bytes). */
typedef struct fib_statistics_bag_ext_inprot {
    /* Padded to 8 bytes before the path array. As in bag 4, the array size is fixed, so a loop
       bound taken from here must not exceed 256. */
    uint32_t fsei_path_cnt;
    /* Path p starts at 8 + 88 * p, so path 2 is at 184. Each entry carries its own key. */
    fib_statistics_bag_ext_path fsei_path[FIB_STATS_BAG_EXT_PATHS];
    fib_statistics_bag_counter fsei_summary;
    /* The two flags are separate words, so the layout allows both, one or neither to be set. They
       let a reader tell a part that is absent from one whose counters are simply zero. */
    uint32_t fsei_has_per_path; /* boolean */
    uint32_t fsei_has_summary;  /* boolean */
} fib_statistics_bag_ext_inprot;

/* Bag 14: extended counters of one object, by input protocol (67680 bytes). */
typedef struct fib_statistics_bag_ext {
    /* Worked offset for MPLS input, path 2, bytes sent out as IPv6: 2 * 22560 + 184 + 24 + 8 =
       45336. At 67680 bytes the record is large for a small thread stack. */
    fib_statistics_bag_ext_inprot fse_inprot[FIB_STATS_BAG_INPROTS];
} fib_statistics_bag_ext;

#ifdef __cplusplus
}
/* Turns the condition into the message, so a failed build names the size or offset that moved. C++
   and C spell the keyword differently, hence the two definitions. */
#define FIB_STATS_BAG_ASSERT(cond) static_assert(cond, #cond)
#else
#define FIB_STATS_BAG_ASSERT(cond) _Static_assert(cond, #cond)
#endif

/* clang-format off */
FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_exceptions) == 120);
/* The offset checks sample the start, middle and end of the record; the fields between them hold
   their place through declaration order alone. */
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_exceptions, fsbe_switch) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_exceptions, fsbe_noroute) == 32);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_exceptions, fsbe_consumed) == 112);

FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_drops) == 216);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_drops, NoRoutePackets) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_drops, TTLExpired) == 16);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_drops, NoFIBTablePackets) == 104);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_drops, TTLExpiredSRLabelDrops) == 208);

FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_traffic) == 360);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_traffic, fsbt_hop_count) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_traffic, fsbt_bad_checksum_err) == 152);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_traffic, fsbt_rpf_configured) == 160);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_traffic, fsbt_acl_name) == 168);
/* Ties the header to 64-bit pointers: with 4-byte pointers this fails to compile instead of giving
   a different layout. */
FIB_STATS_BAG_ASSERT(sizeof(((fib_statistics_bag_traffic *)0)->fsbt_acl_name) == 8);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_traffic, Received) == 176);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_traffic, HopcountSent) == 240);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_traffic, RouterSolicitReceived) == 320);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_traffic, LispV4Encap) == 328);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_traffic, LispV4Decap) == 336);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_traffic, LispV6Encap) == 344);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_traffic, LispV6Decap) == 352);

FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_mpls_lsp) == 10264);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_mpls_lsp, fsm_label) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_mpls_lsp, fsm_path_cnt) == 4);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_mpls_lsp, fsm_stats_pkts) == 8);
/* Each array start is the one before plus 2048, so a changed path count fails here first, at 8 +
   256 * 8. */
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_mpls_lsp, fsm_stats_bytes) == 2056);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_mpls_lsp, fsm_stats_tm_pkts) == 4104);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_mpls_lsp, fsm_stats_tm_bytes) == 6152);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_mpls_lsp, fsm_stats_path_key) == 8200);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_mpls_lsp, fsm_stats_pkts_sum) == 10248);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_mpls_lsp, fsm_stats_bytes_sum) == 10256);

FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_counter) == 16);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_counter, fsc_packets) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_counter, fsc_bytes) == 8);

FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_bgppa) == 1024);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgppa, fsbb) == 0);

FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_bgp_pa_direction) == 2048);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa_direction, fsbbd_destination) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa_direction, fsbbd_source) == 1024);

/* 32 bytes of words plus two directions of 2048. */
FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_bgp_pa) == 4128);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa, fsbb_ifhandle) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa, fsbb_input_configured) == 4);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa, fsbb_input_source_configured) == 8);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa, fsbb_input_destination_configured) == 12);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa, fsbb_output_configured) == 16);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa, fsbb_output_source_configured) == 20);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa, fsbb_output_destination_configured) == 24);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa, fsbb_src_dst_based_stats_not_avail) == 28);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa, fsbb_input) == 32);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa, fsbb_output) == 2080);

FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_bgp_pa_single) == 32);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa_single, fsbbs_input_packets) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa_single, fsbbs_input_bytes) == 8);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa_single, fsbbs_output_packets) == 16);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_bgp_pa_single, fsbbs_output_bytes) == 24);

FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_rpf) == 24);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_rpf, fsbr_perif_supported) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_rpf, fsbr_enable) == 4);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_rpf, fsbr_drops) == 8);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_rpf, fsbr_ifh) == 16);

FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_extended_rpf) == 40);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_extended_rpf, fsbl_rpf) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_extended_rpf, fsbl_perif_multi_label_supported) == 24);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_extended_rpf, fsbl_multi_label_drops) == 32);

FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_ext_path) == 88);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_ext_path, fsep_key) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_ext_path, fsep_outprot) == 8);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_ext_path, fsep_feature) == 56);

/* 8 for the padded count, 22528 for the paths, 16 for the summary and 8 for the two flags. */
FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_ext_inprot) == 22560);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_ext_inprot, fsei_path_cnt) == 0);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_ext_inprot, fsei_path) == 8);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_ext_inprot, fsei_summary) == 22536);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_ext_inprot, fsei_has_per_path) == 22552);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_ext_inprot, fsei_has_summary) == 22556);

/* Three input protocols of 22560 bytes with no gap, since that size is already a multiple of 8. */
FIB_STATS_BAG_ASSERT(sizeof(fib_statistics_bag_ext) == 67680);
FIB_STATS_BAG_ASSERT(offsetof(fib_statistics_bag_ext, fse_inprot) == 0);
/* clang-format on */

#undef FIB_STATS_BAG_ASSERT

#endif
