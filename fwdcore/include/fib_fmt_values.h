/* Value and id formatters of the FIB library, and the converters between object types and
 * data types.
 *
 * Every form follows fib_format.h: a writer fib_fmt_<name>(buf, size, value) appends through
 * fib_snprintf and returns the characters written (saturated at size; a size of 0 writes
 * nothing), and a text form fib_dbg_fmt_<name>(value) returns a constant name or a small ring
 * buffer holding the writer's text. A value without a name gives "??<type word>:<value>??"
 * (fib_fmt_unknown_value); forms marked "low byte" look at the low 8 bits only, also for that
 * text.
 * Forms that are a vocabulary family's name function (fib_vocab.h) answer as the family does,
 * "illegal-%d" included. */
#ifndef FIB_FMT_VALUES_H
#define FIB_FMT_VALUES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fib_format.h"
#include "fib_types.h"
#include "fwd_export.h"

FWD_BEGIN_C

typedef uint32_t ifhtype; /* interface handle; 0 is no interface */

/* Enumeration names: text form and writer. */
FWD_EXPORT const char *fib_dbg_fmt_ldi_type(uint32_t value);
FWD_EXPORT size_t fib_fmt_ldi_type(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_idb_ext_id(uint32_t value); /* low byte */
FWD_EXPORT size_t fib_fmt_idb_ext_id(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_retry_queue_id(uint32_t value); /* low byte */
FWD_EXPORT size_t fib_fmt_retry_queue_id(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_retry_type(uint32_t value); /* low byte */
FWD_EXPORT size_t fib_fmt_retry_type(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_vtn_c_role(uint32_t value);
FWD_EXPORT size_t fib_fmt_vtn_c_role(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_protocol(uint32_t value);
FWD_EXPORT size_t fib_fmt_protocol(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_protocol_incl_max(uint32_t value);
FWD_EXPORT size_t fib_fmt_protocol_incl_max(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_linktype(uint32_t value);
FWD_EXPORT size_t fib_fmt_linktype(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_producer(uint32_t value); /* low byte */
FWD_EXPORT size_t fib_fmt_upd_msg_producer(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_ringlog_buffer_id(uint32_t value);
FWD_EXPORT size_t fib_fmt_ringlog_buffer_id(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_dlt_type(uint32_t value);
FWD_EXPORT size_t fib_fmt_dlt_type(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_nhinfo_retry_remove_reason(uint32_t value);
FWD_EXPORT size_t fib_fmt_nhinfo_retry_remove_reason(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_retry_ret(uint32_t value);
FWD_EXPORT size_t fib_fmt_retry_ret(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_retry_operation(uint32_t value);
FWD_EXPORT size_t fib_fmt_retry_operation(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_feature_blk_server_ignore_vbr_reason(uint32_t value); /* low byte */
FWD_EXPORT size_t fib_fmt_feature_blk_server_ignore_vbr_reason(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_pl_retry_reason(uint32_t value);
FWD_EXPORT size_t fib_fmt_pl_retry_reason(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_nh_type(uint32_t value);
FWD_EXPORT size_t fib_fmt_nh_type(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_route_mark_sweep_action(uint32_t value);
FWD_EXPORT size_t fib_fmt_route_mark_sweep_action(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_mpls_plat_frr_type(uint32_t value);
FWD_EXPORT size_t fib_fmt_mpls_plat_frr_type(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_route_source(uint32_t value);
FWD_EXPORT size_t fib_fmt_route_source(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_svd_table_info(uint32_t value);
FWD_EXPORT size_t fib_fmt_svd_table_info(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_fib_mgr_thread_id(uint32_t value);
FWD_EXPORT size_t fib_fmt_fib_mgr_thread_id(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_data_type(uint32_t value);
FWD_EXPORT size_t fib_fmt_data_type(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_kalp_grpname(uint32_t value);
FWD_EXPORT size_t fib_fmt_kalp_grpname(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_route_type(uint32_t value);
FWD_EXPORT size_t fib_fmt_upd_msg_route_type(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_id(uint32_t value);
FWD_EXPORT size_t fib_fmt_upd_msg_id(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_nhid_ignore_reason(uint32_t value);
FWD_EXPORT size_t fib_fmt_nhid_ignore_reason(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_nhid_delete_reason(uint32_t value);
FWD_EXPORT size_t fib_fmt_nhid_delete_reason(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_vtn_c_notif_event(uint32_t value);
/* Pulse opcodes and FIB field names: the _int forms hold the names, the others call them. */
FWD_EXPORT const char *fib_dbg_fmt_pulse_opc_int(int value);
FWD_EXPORT const char *fib_dbg_fmt_pulse_opc(uint32_t value);
FWD_EXPORT size_t fib_fmt_pulse_opc(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_field_type_int(int value);
FWD_EXPORT const char *fib_dbg_fmt_field_type(uint32_t value);
FWD_EXPORT size_t fib_fmt_field_type(char *buf, size_t size, uint32_t value);

/* Names with a fixed fallback text instead of the unknown form. */
FWD_EXPORT const char *fib_dbg_fmt_rec_nh_state(uint32_t value);     /* "unknown" */
FWD_EXPORT const char *fib_dbg_fmt_aft_nh_obj_type(uint32_t value);  /* "unknown" */
FWD_EXPORT const char *fib_fmt_label_type(uint32_t value);           /* "Unknown" */
FWD_EXPORT const char *fib_dbg_fmt_walk_reason_type(uint32_t value); /* "UNKNOWN" */
/* A mutex call's error number (0 is "ok"); "unknown" for others. */
FWD_EXPORT const char *fib_dbg_fmt_mutex_error(int err);
FWD_EXPORT size_t fib_fmt_mutex_error(char *buf, size_t size, int err);
/* An interface operation byte; "unknown %#x" for others. */
FWD_EXPORT size_t fib_fmt_idb_op(char *buf, size_t size, uint8_t op);
/* Interface-manager states and platform interface types; "%d" for numbers without a name. */
FWD_EXPORT const char *fib_dbg_fmt_vdq_im_state(uint32_t state);
FWD_EXPORT const char *fib_dbg_fmt_vdq_hemlo_iftype(uint32_t iftype);
FWD_EXPORT size_t fib_fmt_vdq_hemlo_iftype(char *buf, size_t size, uint32_t iftype);

/* Names straight from a vocabulary family. */
FWD_EXPORT const char *fib_dbg_fmt_nh_special_type(uint32_t value);
FWD_EXPORT size_t fib_fmt_nh_special_type(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_mpls_li_type(uint32_t value);
FWD_EXPORT size_t fib_fmt_mpls_li_type(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_mpls_upd_li_type(uint32_t value);
FWD_EXPORT size_t fib_fmt_mpls_upd_li_type(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_route_mpls_p2mp_type(uint32_t value);
FWD_EXPORT size_t fib_fmt_upd_msg_route_mpls_p2mp_type(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_nhid_app(uint32_t value);
FWD_EXPORT size_t fib_fmt_nhid_app(char *buf, size_t size, uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_adj_pref(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_feature_type(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_feature_action_type(uint32_t value);
/* Error-trace point names. */
FWD_EXPORT const char *fib_dbg_fmt_nhinfo_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_pathlist_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_table_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_idb_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_recursive_nh_db_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_edm_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_tunnel_endpoint_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_retry_array_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_plat_api_pvt_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_rcc_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_loadinfo_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_retry_error_trace(uint32_t value);
FWD_EXPORT const char *fib_dbg_fmt_tm_ext_intf_trace(uint32_t value);

/* Flag words as lists of names. A writer lists within its room less one (a room of 0 writes
 * nothing); a text that does not fit ends in "...". Forms over 8-bit flag words (table update,
 * route flag2, base flags ext, back/forward walk reasons, encap-id array item) look at the low
 * byte only. */
FWD_EXPORT const char *fib_dbg_fmt_table_update_flags_bitmask(uint32_t flags);
FWD_EXPORT size_t fib_fmt_table_update_flags_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT size_t fib_fmt_update_path_flags_t_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_pl_flags_extn_bitmask(uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_pl_flags_intn_bitmask(uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_idb_flags_t_bitmask(uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_idb_ext_flags_bitmask(uint32_t flags);
FWD_EXPORT size_t fib_fmt_update_route_flag2_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT size_t fib_fmt_base_flags_ext_t_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_mpls_p2mp_mol_bitmask(uint32_t flags);
FWD_EXPORT size_t fib_fmt_mpls_p2mp_mol_flags_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_mpls_p2mp_mpi_bitmask(uint32_t flags);
FWD_EXPORT size_t fib_fmt_mpls_p2mp_mpi_flags_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_mpls_p2mp_flags_bitmask(uint32_t flags);
FWD_EXPORT size_t fib_fmt_mpls_p2mp_flags_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_nh_retry_type(uint32_t flags);
FWD_EXPORT size_t fib_fmt_nh_retry_type(char *buf, size_t size, uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_backwalk_reason_bitmask(uint32_t flags);
FWD_EXPORT size_t fib_fmt_backwalk_reason_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_fwdwalk_reason_bitmask(uint32_t flags);
FWD_EXPORT size_t fib_fmt_fwdwalk_reason_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT size_t fib_fmt_encap_id_arr_item_flags_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_aib_eod_flag_bitmask(uint32_t flags);
FWD_EXPORT size_t fib_fmt_aib_eod_flag_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_route_update_flags_bitmask(uint32_t flags);
FWD_EXPORT size_t fib_fmt_route_update_flags_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT size_t fib_fmt_route_update_extn_flags_bitmask(char *buf, size_t size, uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_pl_retry_reason_flag_bitmask(uint32_t flags);
FWD_EXPORT size_t fib_fmt_pl_retry_reason_flag_bitmask(char *buf, size_t size, uint32_t flags);

/* Numbers. */
FWD_EXPORT size_t fib_fmt_tableid(char *buf, size_t size, uint32_t table_id); /* %#x */
FWD_EXPORT const char *fib_dbg_fmt_tableid(uint32_t table_id);
FWD_EXPORT size_t fib_fmt_vrfid(char *buf, size_t size, uint32_t vrf_id); /* %#x */
FWD_EXPORT const char *fib_dbg_fmt_vrfid(uint32_t vrf_id);
FWD_EXPORT size_t fib_fmt_vr_id(char *buf, size_t size, uint32_t vr_id); /* %#x */
FWD_EXPORT const char *fib_dbg_fmt_vr_id(uint32_t vr_id);
FWD_EXPORT size_t fib_fmt_route_version(char *buf, size_t size, uint64_t version);
FWD_EXPORT const char *fib_dbg_fmt_route_version(uint64_t version);
FWD_EXPORT size_t fib_fmt_pthread(char *buf, size_t size, uint64_t thread);
FWD_EXPORT const char *fib_dbg_fmt_pthread(uint64_t thread);
/* "N/A" for class 0. */
FWD_EXPORT size_t fib_fmt_route_forward_class(char *buf, size_t size, uint8_t fwd_class);
FWD_EXPORT const char *fib_dbg_fmt_route_forward_class(uint8_t fwd_class);
/* %#x; "DISABLED(0)" for 0. */
FWD_EXPORT size_t fib_fmt_nhid(char *buf, size_t size, uint32_t nhid);
FWD_EXPORT const char *fib_dbg_fmt_nhid(uint32_t nhid);
/* %#lx; "INVALID" for FIB_ENCAP_ID_INVALID, "N/A" for FIB_ENCAP_ID_NONE. */
FWD_EXPORT size_t fib_fmt_encap_id(char *buf, size_t size, uint64_t encap_id);
FWD_EXPORT const char *fib_dbg_fmt_encap_id(uint64_t encap_id);
/* Nanoseconds since the epoch as local time "Mon dd hh:mm:ss.mmm"; "Not Yet Recorded" for 0. */
FWD_EXPORT size_t fib_fmt_time_nsec(char *buf, size_t size, uint64_t nsec);
FWD_EXPORT const char *fib_dbg_fmt_time_nsec(uint64_t nsec);

/* Interface handles: "NULLIFHNDL" for 0. The name comes from format hook ifh_name; without a
 * hook or a name the handle is written in hexadecimal. */
FWD_EXPORT size_t fib_fmt_ifh_short(char *buf, size_t size, ifhtype ifh);
FWD_EXPORT const char *fib_dbg_fmt_ifh_short(ifhtype ifh);
FWD_EXPORT size_t fib_fmt_ifhtype(char *buf, size_t size, ifhtype ifh); /* "ifh:" + short */
FWD_EXPORT const char *fib_dbg_fmt_ifhtype(ifhtype ifh);
FWD_EXPORT size_t fib_fmt_ifh_name(char *buf, size_t size, ifhtype ifh);
FWD_EXPORT const char *fib_dbg_fmt_ifh_name(ifhtype ifh);
FWD_EXPORT size_t fib_fmt_ifh_and_name(char *buf, size_t size, ifhtype ifh); /* name(0x..) */
FWD_EXPORT const char *fib_dbg_fmt_ifh_and_name(ifhtype ifh);

/* MPLS labels: the number for 16..1048575, else a reserved or internal label's name
 * (the _and_value form adds "(%#x)"), else "??label:%d??". */
FWD_EXPORT size_t fib_fmt_mpls_label(char *buf, size_t size, uint32_t label);
FWD_EXPORT const char *fib_dbg_fmt_mpls_label(uint32_t label);
FWD_EXPORT size_t fib_fmt_mpls_label_and_value(char *buf, size_t size, uint32_t label);
FWD_EXPORT const char *fib_dbg_fmt_mpls_label_and_value(uint32_t label);

/* Prefixes and addresses. The address form writes "NULL" for no prefix or no address, and
 * an empty text (returning 0) when the address cannot be converted. An IPv6 prefix of
 * length 160 whose record says its address holds 20 bytes is a link-local key: a host-order
 * interface handle, then the 16 address bytes, written "addr%ifname"; other IPv6 prefixes are
 * read as their 16 address bytes. An MPLS key is big-endian: label in the top 20 bits, then the
 * end-of-stack bit, written "label/eos". */
FWD_EXPORT size_t fib_fmt_prefix_addr(char *buf, size_t size, const fib_prefix_st *pfx);
FWD_EXPORT const char *fib_dbg_fmt_prefix_addr(const fib_prefix_st *pfx);
FWD_EXPORT size_t fib_fmt_prefix(char *buf, size_t size, const fib_prefix_st *pfx); /* + "/len" for IP */
FWD_EXPORT const char *fib_dbg_fmt_prefix(const fib_prefix_st *pfx);
FWD_EXPORT size_t fib_fmt_nh_addr_buf(char *buf, size_t size, fib_protocol_type proto, const void *addr);
FWD_EXPORT const char *fib_dbg_fmt_nh_addr_buf(fib_protocol_type proto, const void *addr);

/* Converters between object types and data types (2..101; 0 where there is no counterpart). */
FWD_EXPORT uint32_t fib_object_type2data_type(uint32_t object_type);
FWD_EXPORT uint32_t fib_data_type2object_type(uint32_t data_type);
/* The data-type display name of an object type's data type; an object type without one
 * shows as data type 0 ("??data type:0??"). */
FWD_EXPORT const char *fib_dbg_fmt_object_type(uint32_t object_type);
FWD_EXPORT size_t fib_fmt_object_type(char *buf, size_t size, uint32_t object_type);
/* Route source of a KALP group name; 12 (internal) for indexes above 4. */
FWD_EXPORT uint32_t fib_kalp_grpname2route_src(uint32_t grpname);

/* Reports of a link type or protocol that has no counterpart. */
FWD_EXPORT void fib_linktype2proto_error(uint32_t linktype);
FWD_EXPORT void fib_proto2linktype_error(uint32_t protocol);

/* Retry types that may run on the main thread, indexed by retry type. */
FWD_EXPORT extern const uint8_t FIB_RETRY_TYPE_VALID_IN_MAIN_THREAD[37];
/* A retry type of 37 or more is reported and answered false. */
FWD_EXPORT bool fib_retry_type_valid_main_thread(uint32_t retry_type);

FWD_END_C

#endif
