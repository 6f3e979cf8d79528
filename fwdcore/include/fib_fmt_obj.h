/* Object formatters: every FIB object as text at each verbosity level.
 *
 * A writer fib_fmt_<object>(buf, room, indent, level, object) appends the object's text through
 * fib_snprintf and returns the characters it appended; a null object writes "NULL". Objects it
 * refers to ("children") are written at detail levels (2, 3, 4) through fib_fmt_fib_base, each on
 * a new line at a deeper indentation. Object ids and "[%p]" pointers appear only at pointer levels
 * (2, 3, 5 and above). A text form fib_dbg_fmt_<object>(level, object) returns the constant "NULL"
 * for a null object, otherwise a ring buffer holding the writer's text at indentation 0.
 *
 * The formatters read shared memory without locks and may show an object that is being changed;
 * every count and list they follow is bounded by its record's capacity, and a full buffer ends
 * the text (a room of 0 writes nothing). They allocate nothing. */
#ifndef FIB_FMT_OBJ_H
#define FIB_FMT_OBJ_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fib_db_cl.h"
#include "fib_format.h"
#include "fib_mpls_li.h"
#include "fib_obj_api.h"
#include "fib_objects.h"
#include "fib_types.h"
#include "fwd_export.h"

/* Describes the byte layout of FIB objects and declares the writers that turn them into debug
   text, in two halves that each run records, then functions, then compile-time layout checks. Many
   layouts are a second view of a record declared elsewhere: the functions take the public type,
   and the layout puts names on bytes the public type leaves free. The static_asserts tie both
   views to the same offsets, so a field moved on one side has to move on the other. Children are
   mostly held as fib_base_st pointers, which lets a writer pass them to fib_fmt_fib_base for
   dispatch by data type. MAX constants give the capacity that bounds a stored count. */
FWD_BEGIN_C

/* Records of other modules that the formatters name. */
typedef struct fib_rnh_st fib_rnh_st;         /* recursive next hop, type 12 */
/* Stays an incomplete type here and serves two writers, fib_fmt_lspa and fib_fmt_sr6a. Without
   named members, its fields are reached through the FIB_LSPA byte offsets further down. */
typedef struct fib_lbl_ext_st fib_lbl_ext_st; /* LSPA, type 17 */

/* ---- Records that only the formatters read (the FIB manager writes them). ---- */

/* Lookup object (type 38): a lookup in a table, or per interface without one. */
typedef struct fib_lookup_st {
    /* The header comes first and takes 24 bytes, so a pointer to the record is also a pointer to
       its fib_base_st. The object records below repeat this pattern, and fib_fmt_fib_base relies
       on it to accept them all through one parameter type. */
    fib_base_st base;
    uint32_t type;       /* 24 */
    uint32_t pkt_proto;  /* 28: packet protocol id */
    fib_table_st *table; /* 32 */
    uint32_t action;     /* 40 */
    /* Explicit tail padding: the action word ends at byte 44 and the table pointer makes the
       record 8-byte aligned, so the size is 48 with no unnamed bytes. */
    uint32_t reserved44;
} fib_lookup_st;

/* VNI information record (type 98); flags in the header (fib_vnii_flags_t). */
#define FIB_VNI_INFO_KIND(b) ((uint32_t)(b)&7u) /* fib_vni_info_type */
typedef struct fib_vni_info_st {
    fib_base_st base;
    /* Read it through FIB_VNI_INFO_KIND, because the upper five bits are not part of the kind: a
       stored 0x0a gives kind 2. */
    uint8_t kind; /* 24: bits 0-2 */
    uint8_t reserved25[3];
    uint32_t table_id; /* 28 */
    uint32_t vni;      /* 32 */
    /* Keeps encap_id on an 8-byte boundary: vni ends at 36 and the next 64-bit field has to start
       at 40. */
    uint32_t reserved36;
    uint64_t encap_id; /* 40 */
    uint64_t stat_id;  /* 48 */
} fib_vni_info_st;

/* VNI information array (type 99); flags in the header (fib_vnia_flags_t). */
#define FIB_VNIA_MAX_ENTRIES 64u
typedef struct fib_vni_info_arr_st {
    fib_base_st base;
    /* A 16-bit count can say 65535 while the array has 64 places. As the record is read without a
       lock, a loop over the entries has to stop at FIB_VNIA_MAX_ENTRIES whatever this field says. */
    uint16_t count; /* 24 */
    uint8_t reserved26[6];
    /* The array is declared at full capacity, so the record spans 32 + 64 * 8 = 544 bytes. Places
       from count onward hold nothing a reader may rely on. */
    fib_base_st *entries[FIB_VNIA_MAX_ENTRIES]; /* 32 */
} fib_vni_info_arr_st;

/* Label or SID extension (LSPA 17): the route source and the walk index sit in the extension
 * header's free bytes; byte 56 holds `entry_data`, the pointer to the array of entry references
 * (read them with fib_lbl_ext_entry). */
#define FIB_LSPA_SRC_OFFSET 26u
/* Lies two bytes after the route source at 26, so a read of the source may be at most 16 bits
   wide; a 32-bit read there would take in the walk index too. */
#define FIB_LSPA_WALK_IDX_OFFSET 28u
/* This is the place of a pointer, not of the entries themselves: load the pointer from byte 56
   first, then index the array it leads to. */
#define FIB_LSPA_ENTRIES_OFFSET 56u
/* Upper bound for a walk over the entry references, to be applied to the stored count before the
   array is read. */
#define FIB_LSPA_MAX_ENTRIES 1024u

/* Label info (type 9): the fields its formatter reads, in every kind's record (at least 104
 * bytes); the kind sits in bits 1-5 of type_bits as in fib_mpls_li_st. */
#define FIB_MPLS_LI_MAX_STACK 16u /* labels a stack record can hold */
/* One 8-byte element of the array that fib_mpls_li_fields_st.ref leads to for the stack kind. Each
   label carries flags of its own, apart from the flags in the label info's header. */
typedef struct fib_mpls_li_stack_entry_st {
    uint32_t flags; /* fib_mpls_li_flags_type */
    uint32_t label;
} fib_mpls_li_stack_entry_st;

/* One view laid over the records of all label-info kinds. The kind has to be decoded from
   type_bits first, since word and ref mean different things from kind to kind. The last field ends
   at byte 88, within the 104 bytes that even the smallest record has, so reading a field under the
   wrong kind gives a wrong value but stays inside the record. */
typedef struct fib_mpls_li_fields_st {
    fib_base_st base;     /* flags: fib_mpls_li_flags_type */
    uint32_t out_label;   /* 24 */
    uint32_t local_label; /* 28 */
    uint16_t reserved32;
    /* The kind is (type_bits >> 1) & 0x1f. For example 0x0007 has bit 0 set and kind 3; comparing
       the raw value with a kind would take bit 0 and the bits above 5 along. */
    uint16_t type_bits;       /* 34 */
    uint32_t ext_flags;       /* 36: fib_mpls_li_flags_extn_type */
    uint64_t stats_key;       /* 40 */
    const fib_base_st *child; /* 48 */
    uint32_t word;            /* 56: stack: interface handle; multicast kinds: P2MP label */
    /* Number of elements behind ref for the stack kind. It is 32 bits wide, so it is limited to
       FIB_MPLS_LI_MAX_STACK before it drives a loop. */
    uint32_t stack_count;     /* 60 */
    /* Untyped because the kind decides what is behind it: an array of fib_mpls_li_stack_entry_st
       for a stack, an object for the multicast and TE kinds. Passing the stack array to
       fib_fmt_fib_base would read a label's flags as an object header. */
    const void *ref;          /* 64: stack entries, multicast child or TE child */
    uint32_t pw_flags;        /* 72: fib_mpls_pw_li_flags_extn_type */
    uint32_t reserved76;
    const fib_base_st *te_child2; /* 80 */
} fib_mpls_li_fields_st;

/* Next-hop id entry (type 37): the fields its formatter reads around the tree node and the id
 * of fib_nhid_entry_st. */
#define FIB_NHID_ENTRY_MARKED 0x4u
/* Second view of fib_nhid_entry_st, with the same total size of 120 bytes. The tree node and the
   id keep the offsets of the public type, which the checks below enforce; the fields between and
   around them are named here. */
typedef struct fib_nhid_entry_fields_st {
    fib_base_st base;
    const fib_table_st *table; /* 24 */
    uint64_t version;          /* 32 */
    uint64_t encap_id;         /* 40 */
    /* The tree links are embedded in the entry instead of pointing to it, so the entry starts 48
       bytes before its node. Moving this field breaks that conversion for code that walks the
       tree. */
    uint8_t node[24];          /* 48 */
    uint32_t app;              /* 72: fib_nhid_app_t */
    uint32_t ifh;              /* 76 */
    uint8_t link_proto;        /* 80 */
    uint8_t addr_proto;        /* 81 */
    /* A flag byte, to be tested with & FIB_NHID_ENTRY_MARKED (0x4) and not compared for equality,
       so that other bits do not hide the mark. */
    uint8_t mark;              /* 82: FIB_NHID_ENTRY_MARKED */
    uint8_t reserved83;
    /* Sixteen bytes, enough for an IPv6 address. It begins at byte 84, which is not a multiple of
       8, so it is kept as bytes and should not be loaded as two 64-bit words through a cast. */
    uint8_t nh_addr[16]; /* 84 */
    uint8_t reserved100[12];
    uint32_t nhid; /* 112 */
    uint32_t reserved116;
} fib_nhid_entry_fields_st;

/* Route label info, a plain record of the label route updates. */
typedef struct fib_mpls_rt_li_st {
    /* This record has no fib_base_st in front: byte 0 is already the type. It therefore cannot go
       through fib_fmt_fib_base, and its writer has to be called directly. */
    uint8_t type;         /* 0 */
    uint8_t pop;          /* 1 */
    uint16_t app;         /* 2 */
    uint32_t out_label;   /* 4 */
    uint32_t local_label; /* 8 */
    /* Fills bytes 12 to 15 so that the 64-bit encap_id starts at 16; the layout check below fixes
       both that offset and the total of 32 bytes. */
    uint32_t reserved12;
    uint64_t encap_id;  /* 16 */
    uint32_t flags;     /* 24: fib_mpls_li_flags_type */
    uint32_t ext_flags; /* 28: fib_mpls_li_flags_extn_type */
} fib_mpls_rt_li_st;

/* Label-conflict table (type 41) and entry (type 42). */
#define FIB_MPLS_LLC_XC 1u
/* Under this kind the key's id is a table id, and the prefix beside it is looked up in that table. */
#define FIB_MPLS_LLC_PFX 2u
/* Under this kind the same id word is a multicast id. A reader has to test the kind before
   labelling the number. */
#define FIB_MPLS_LLC_LSM 3u
typedef struct fib_mpls_llc_tbl_st {
    fib_base_st base;
    uint32_t protocol; /* 24 */
    uint32_t reserved28;
} fib_mpls_llc_tbl_st;

/* Key kept apart from its conflict entry and reached by pointer. The record does not say which
   kind it belongs to; that is known only from the kind field of the entry that points here. */
typedef struct fib_mpls_llc_key_st {
    uint32_t id; /* 0: table id (PFX) or multicast id (LSM) */
    uint32_t reserved4;
    fib_prefix_st pfx; /* 8 */
} fib_mpls_llc_key_st;

typedef struct fib_mpls_llc_st {
    fib_base_st base;
    uint32_t kind;                  /* 24: FIB_MPLS_LLC_* */
    uint32_t label;                 /* 28 */
    uint32_t source;                /* 32: route source */
    /* Signed, unlike the words around it, so it needs a signed conversion when printed. */
    int32_t retries;                /* 36 */
    /* Can be interpreted only together with kind: id 5 is table 5 for FIB_MPLS_LLC_PFX and
       multicast id 5 for FIB_MPLS_LLC_LSM. */
    const fib_mpls_llc_key_st *key; /* 40 */
} fib_mpls_llc_st;

/* FRR next hop (type 10); flags in the header (fib_frr_nh_obj_flags_t). */
typedef struct fib_frr_nhinfo_st {
    fib_base_st base;
    uint8_t frr_type;    /* 24: fib_mpls_plat_frr_type */
    uint8_t addr_proto;  /* 25 */
    uint8_t link;        /* 26 */
    uint8_t pfx_len;     /* 27 */
    uint32_t ifh;        /* 28 */
    uint32_t main_ifh;   /* 32 */
    /* Starts at byte 36 and runs to 52. As with the next-hop id entry, the place is not 8-byte
       aligned, which is why the address is an array of bytes. */
    uint8_t nh_addr[16]; /* 36 */
    uint32_t tunnel_id;  /* 52 */
    uint32_t table_id;   /* 56 */
    uint32_t nhid;       /* 60 */
    uint8_t reserved64[40];
    /* Distinct from backup_obj at byte 200: this is a child of the record, while the other is the
       partner FRR record. */
    fib_base_st *backup_child; /* 104 */
    uint8_t reserved112[24];
    fib_base_st *child;             /* 136 */
    void *reserved144;
    /* Names the struct by its tag because the typedef follows only below. In both C and C++ this
       mention declares the tag at the outer scope, so it is the same type that the later
       definition completes. */
    struct fib_frr_idb_st *frr_idb; /* 152 */
    uint8_t reserved160[40];
    /* The partner is itself an FRR record with a backup_obj of its own. Code that follows this
       pointer at full detail, and then follows the partner's as well, could come back to the
       record it started from. */
    fib_base_st *backup_obj; /* 200: the partner FRR record (protection object; flag 0x20 frr-active) */
} fib_frr_nhinfo_st;

/* FRR interface (type 76). */
typedef struct fib_frr_idb_st {
    fib_base_st base;
    uint32_t ifh;        /* 24 */
    uint32_t main_ifh;   /* 28 */
    fib_base_st *parent; /* 32 */
} fib_frr_idb_st;

/* Path-list tracker entry (type 48), a node of its tracker's entry tree at byte 24. */
typedef struct fib_pl_trkr_entry_st {
    fib_base_st base;
    /* The node sits directly behind the 24-byte header, so an entry is found from its node by
       going back 24 bytes. The distance differs from the next-hop id entry, where it is 48. */
    uint8_t node[24]; /* 24: the entry's tree node */
    int32_t index;    /* 48 */
    uint32_t reserved52;
    /* The tracker whose tree holds this entry. Printing it in full from within the entry would
       lead back into the tree that is being walked; parent is a separate link to another tracker. */
    const fib_pl_trkr_st *pl_trkr; /* 56: the owning tracker */
    const fib_trkr_st *parent;     /* 64 */
} fib_pl_trkr_entry_st;

/* External-client records: a client's init data, its registration state and a prefix it
 * registered. */
#define FIB_EXT_CLIENT_NAME_SIZE 64u
typedef struct fib_ext_client_init_data_st {
    /* Fixed field of 64 bytes with no terminator promised by the layout, so a print is best
       limited to FIB_EXT_CLIENT_NAME_SIZE characters. */
    char name[FIB_EXT_CLIENT_NAME_SIZE]; /* 0 */
    uint32_t init_flags;                 /* 64 */
    uint32_t pkt_proto;                  /* 68: packet protocol id */
    uint32_t component_id;               /* 72 */
} fib_ext_client_init_data_st;

typedef struct fib_ext_client_regdata_st {
    /* Embedded by value, not by pointer: it occupies bytes 0 to 75, which puts num_pending at 76
       and makes the whole record 96 bytes. A field added to the init data shifts everything after
       it. */
    fib_ext_client_init_data_st init; /* 0 */
    uint32_t num_pending;             /* 76 */
    uint32_t stale;                   /* 80 */
    uint32_t send_notif_pulse;        /* 84 */
    uint32_t send_eod_pulse;          /* 88 */
    uint32_t receive_eor;             /* 92 */
} fib_ext_client_regdata_st;

/* A plain 40-byte record without an object header. It is used alone by its own writer and embedded
   in fib_ecd_st, so its size is part of that layout too. */
typedef struct fib_ext_client_prefix_st {
    uint32_t table_id;  /* 0 */
    uint32_t pkt_proto; /* 4 */
    uint32_t interest;  /* 8: fec_registration_flag_type */
    uint32_t ifh;       /* 12 */
    uint8_t addr[16];   /* 16 */
    uint32_t lsm_id;    /* 32 */
    uint32_t via_label; /* 36 */
} fib_ext_client_prefix_st;

/* External-client mark (type 11, the ECD leaf). */
typedef struct fib_ecd_st {
    fib_base_st base;
    /* Starts at 24 and takes 40 bytes, so it ends exactly at 64, where regdata begins. Growth of
       the prefix record would push regdata off its checked offset. */
    fib_ext_client_prefix_st pfx;             /* 24 */
    const fib_ext_client_regdata_st *regdata; /* 64 */
    const void *ecd_pl;                       /* 72 */
    uint8_t notif_pending;                    /* 80 */
    uint8_t reserved81[3];
    uint32_t num_notifs; /* 84 */
} fib_ecd_st;

/* Object queue head (type 46). */
typedef struct fib_object_queue_head_st {
    fib_base_st base;
    uint32_t obj_count;     /* 24 */
    uint32_t spl_obj_count; /* 28 */
    uint32_t queue_id;      /* 32 */
    uint32_t reserved36;
} fib_object_queue_head_st;

/* Light-weight LDI (type 18); flags in the header (fib_lw_ldi_flags). */
typedef struct fib_ldi_lw_st {
    fib_base_st base;
    uint32_t ldi_type; /* 24 */
    uint32_t reserved28;
    /* Declared without a type, unlike children held as fib_base_st. Nothing in the declaration
       allows passing it to fib_fmt_fib_base, so what is behind it has to be known from elsewhere. */
    const void *loadinfo; /* 32 */
} fib_ldi_lw_st;

/* Leaf extension holding a light-weight LDI (type 74). */
typedef struct fib_leaf_ext_lwldi_st {
    /* The extension base fills bytes 0 to 47: the usual 24-byte object header and the extension's
       own links. A pointer to this record is thus usable both as an extension and as an object. */
    fib_ext_base_st ext;
    const fib_ldi_lw_st *ldi_lw; /* 48 */
} fib_leaf_ext_lwldi_st;

/* Point-to-multipoint locale table. */
#define FIB_P2MP_TOS_LOCALES 10u
typedef struct fib_p2mp_tos_locale_st {
    /* Two separate bytes and not a 16-bit word, so the value does not depend on the byte order of
       the reader. */
    uint8_t mask[2];
    uint8_t reserved2[2];
    /* Ten elements of four words each: element i starts at 4 + 16 * i, the last one at 148, and
       the table ends at 164, the size checked below. Both the primary and the backup pair name a
       fabric port and a member. */
    struct {
        uint32_t primary_fapid;
        uint32_t primary_member;
        uint32_t backup_fapid;
        uint32_t backup_member;
    } entry[FIB_P2MP_TOS_LOCALES]; /* 4 */
} fib_p2mp_tos_locale_st;

/* ---- Any object by its data type ---- */
FWD_EXPORT size_t fib_fmt_fib_base(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                   const fib_base_st *obj);
/* 2,560-byte buffer from level 2 for leaves, LDIs, path lists, LSPAs, SR6As and VNI arrays. */
FWD_EXPORT const char *fib_dbg_fmt_fib_base(fib_dbg_lvl_type level, const fib_base_st *obj);
/* The owner's extensions, each through fib_fmt_fib_base; nothing without an object API. */
FWD_EXPORT size_t fib_fmt_ext_list(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                   const fib_base_st *owner);
/* The second flag byte and the per-type byte of the header. */
FWD_EXPORT size_t fib_fmt_base_flags2(char *buf, size_t room, const fib_base_st *obj);

/* ---- Tables, leaves, lookups, recursive next hops, LSPAs, VNI records ---- */
FWD_EXPORT size_t fib_fmt_table(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                const fib_table_st *table);
/* The result lives in a ring of buffers, so it has to be used or copied before later text forms
   reuse its place. Several calls in one print are possible while their number stays below the size
   of the ring. The caller does not free it. */
FWD_EXPORT const char *fib_dbg_fmt_table(fib_dbg_lvl_type level, const fib_table_st *table);
/* "%#x" of the table id, then "(table)" when format hook table_by_id knows it. */
FWD_EXPORT size_t fib_fmt_tableid_and_name(char *buf, size_t room, fib_protocol_type proto,
                                           uint32_t table_id);
/* The return value is the number of characters added, so a caller composing a line advances buf
   and reduces room by it before the next writer runs. */
FWD_EXPORT size_t fib_fmt_leaf(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                               const fib_leaf_st *leaf);
FWD_EXPORT const char *fib_dbg_fmt_leaf(fib_dbg_lvl_type level, const fib_leaf_st *leaf);
/* A lookup object without a table stands for a lookup per interface, so a null table is a normal
   case for this writer and not a damaged record. */
FWD_EXPORT size_t fib_fmt_lookup(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                 const fib_lookup_st *lookup);
FWD_EXPORT const char *fib_dbg_fmt_lookup(fib_dbg_lvl_type level, const fib_lookup_st *lookup);
FWD_EXPORT size_t fib_fmt_rnh(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                              const fib_rnh_st *rnh);
FWD_EXPORT const char *fib_dbg_fmt_rnh(fib_dbg_lvl_type level, const fib_rnh_st *rnh);
/* Reads the extension through the FIB_LSPA offsets. The same C type also reaches fib_fmt_sr6a, so
   the compiler cannot tell a wrong choice; the object's data type has to decide which of the two
   is called. */
FWD_EXPORT size_t fib_fmt_lspa(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                               const fib_lbl_ext_st *lspa);
FWD_EXPORT const char *fib_dbg_fmt_lspa(fib_dbg_lvl_type level, const fib_lbl_ext_st *lspa);
/* Can write up to 64 child entries at detail levels, each on its own line, which is why a VNI
   array belongs to the objects that need the large text buffer. */
FWD_EXPORT size_t fib_fmt_vnia(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                               const fib_vni_info_arr_st *vnia);
FWD_EXPORT const char *fib_dbg_fmt_vnia(fib_dbg_lvl_type level, const fib_vni_info_arr_st *vnia);
FWD_EXPORT size_t fib_fmt_vni_info(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                   const fib_vni_info_st *vnii);
FWD_EXPORT const char *fib_dbg_fmt_vnii(fib_dbg_lvl_type level, const fib_vni_info_st *vnii);

/* ---- Trackers ---- */
FWD_EXPORT size_t fib_fmt_trkr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                               const fib_trkr_st *trkr);
FWD_EXPORT const char *fib_dbg_fmt_trkr(fib_dbg_lvl_type level, const fib_trkr_st *trkr);
/* This and the next three writers all take the common fib_trkr_st, so passing a leaf tracker to
   the path-list writer compiles without complaint. The caller picks the writer that fits the
   object's data type, or leaves the choice to fib_fmt_fib_base. */
FWD_EXPORT size_t fib_fmt_pl_trkr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                  const fib_trkr_st *trkr);
FWD_EXPORT size_t fib_fmt_leaf_trkr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                    const fib_trkr_st *trkr);
FWD_EXPORT size_t fib_fmt_nh_trkr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                  const fib_trkr_st *trkr);
FWD_EXPORT size_t fib_fmt_frr_nh_trkr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                      const fib_trkr_st *trkr);
FWD_EXPORT const char *fib_dbg_fmt_pl_trkr(fib_dbg_lvl_type level, const fib_trkr_st *trkr);
FWD_EXPORT const char *fib_dbg_fmt_leaf_trkr(fib_dbg_lvl_type level, const fib_trkr_st *trkr);
FWD_EXPORT const char *fib_dbg_fmt_nh_trkr(fib_dbg_lvl_type level, const fib_trkr_st *trkr);
FWD_EXPORT const char *fib_dbg_fmt_frr_nh_trkr(fib_dbg_lvl_type level, const fib_trkr_st *trkr);

/* ---- MPLS label objects ---- */
FWD_EXPORT size_t fib_fmt_label_info(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                     const fib_mpls_li_st *li);
/* Takes the public label-info type; the fields are then read by way of fib_mpls_li_fields_st,
   which lies over the same memory. */
FWD_EXPORT const char *fib_dbg_fmt_label_info(fib_dbg_lvl_type level, const fib_mpls_li_st *li);
FWD_EXPORT size_t fib_fmt_mpls_rt_li(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                     const fib_mpls_rt_li_st *li);
FWD_EXPORT const char *fib_dbg_fmt_mpls_rt_li(fib_dbg_lvl_type level, const fib_mpls_rt_li_st *li);
FWD_EXPORT size_t fib_fmt_mpls_llc(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                   const fib_mpls_llc_st *llc);
FWD_EXPORT const char *fib_dbg_fmt_mpls_llc(fib_dbg_lvl_type level, const fib_mpls_llc_st *llc);
/* Has neither indentation nor level, so the writer cannot vary its text with the verbosity. The
   text form below still accepts a level to keep the same call shape as its neighbours. */
FWD_EXPORT size_t fib_fmt_mpls_llc_tbl(char *buf, size_t room, const fib_mpls_llc_tbl_st *table);
FWD_EXPORT const char *fib_dbg_fmt_mpls_llc_tbl(fib_dbg_lvl_type level, const fib_mpls_llc_tbl_st *table);

/* ---- FRR objects ---- */
FWD_EXPORT size_t fib_fmt_frr_nhinfo(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                     const fib_frr_nhinfo_st *frr);
FWD_EXPORT const char *fib_dbg_fmt_frr_nhinfo(fib_dbg_lvl_type level, const fib_frr_nhinfo_st *frr);
FWD_EXPORT size_t fib_fmt_frr_idb(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                  const fib_frr_idb_st *idb);
FWD_EXPORT const char *fib_dbg_fmt_frr_idb(fib_dbg_lvl_type level, const fib_frr_idb_st *idb);
/* Works on the bare type number and not on an object, so there is no null case and it can name a
   type before a record exists. */
FWD_EXPORT const char *fib_dbg_fmt_frr_nhinfo_type(uint32_t type);

/* ---- Share-next-hop trackers, tracker entries, extensions ---- */
FWD_EXPORT size_t fib_fmt_frr_nh_trkr_share_nh(char *buf, size_t room, uint32_t indent,
                                               fib_dbg_lvl_type level,
                                               const fib_frr_nh_trkr_share_nh_st *trkr);
/* The share-next-hop trackers have record types of their own, unlike the plain trackers above, so
   here the compiler does catch a tracker given to the wrong function. */
FWD_EXPORT const char *fib_dbg_fmt_frr_nh_trkr_share_nh(fib_dbg_lvl_type level,
                                                        const fib_frr_nh_trkr_share_nh_st *trkr);
FWD_EXPORT size_t fib_fmt_nh_trkr_share_nh(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                           const fib_nh_trkr_share_nh_st *trkr);
FWD_EXPORT const char *fib_dbg_fmt_nh_trkr_share_nh(fib_dbg_lvl_type level,
                                                    const fib_nh_trkr_share_nh_st *trkr);
FWD_EXPORT size_t fib_fmt_pl_trkr_share_nh(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                           const fib_pl_trkr_share_nh_st *trkr);
FWD_EXPORT const char *fib_dbg_fmt_pl_trkr_share_nh(fib_dbg_lvl_type level,
                                                    const fib_pl_trkr_share_nh_st *trkr);
FWD_EXPORT size_t fib_fmt_leaf_trkr_share_nh(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                             const fib_leaf_trkr_share_nh_st *trkr);
FWD_EXPORT const char *fib_dbg_fmt_leaf_trkr_share_nh(fib_dbg_lvl_type level,
                                                      const fib_leaf_trkr_share_nh_st *trkr);
/* Takes no indentation, so the text continues wherever the caller has placed it; when several
   entries are listed, line breaks and indentation are up to the caller. */
FWD_EXPORT size_t fib_fmt_pl_trkr_entry(char *buf, size_t room, fib_dbg_lvl_type level,
                                        const fib_pl_trkr_entry_st *entry);
FWD_EXPORT size_t fib_fmt_leaf_ext(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                   const fib_ti_leaf_ext_st *ext);
FWD_EXPORT const char *fib_dbg_fmt_leaf_ext(fib_dbg_lvl_type level, const fib_ti_leaf_ext_st *ext);
/* Declared with the extension base type, as is the BGP FRR extension writer below. The two are
   told apart by the data type in the header and not by the parameter. */
FWD_EXPORT size_t fib_fmt_queue_ext(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                    const fib_ext_base_st *ext);
FWD_EXPORT const char *fib_dbg_fmt_queue_ext(fib_dbg_lvl_type level, const fib_ext_base_st *ext);
FWD_EXPORT size_t fib_fmt_leaf_ext_bgp_frr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                           const fib_ext_base_st *ext);
FWD_EXPORT const char *fib_dbg_fmt_leaf_ext_bgp_frr(fib_dbg_lvl_type level, const fib_ext_base_st *ext);

/* ---- External clients, queues, interface lists ---- */
FWD_EXPORT size_t fib_fmt_ext_client_mark(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                          const fib_ecd_st *ecd);
FWD_EXPORT const char *fib_dbg_fmt_ext_client_mark(fib_dbg_lvl_type level, const fib_ecd_st *ecd);
FWD_EXPORT size_t fib_fmt_object_queue_head(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                            const fib_object_queue_head_st *head);
FWD_EXPORT const char *fib_dbg_fmt_object_queue_head(fib_dbg_lvl_type level,
                                                     const fib_object_queue_head_st *head);
/* Without an indentation parameter it cannot align continuation lines with the caller's text, so a
   caller that nests the list writes its own leading spaces first. */
FWD_EXPORT size_t fib_fmt_intf_list(char *buf, size_t room, fib_dbg_lvl_type level,
                                    const fib_intf_list_st *list);
FWD_EXPORT const char *fib_dbg_fmt_intf_list(fib_dbg_lvl_type level, const fib_intf_list_st *list);
FWD_EXPORT size_t fib_fmt_ext_client_init_data(char *buf, size_t room, uint32_t indent,
                                               fib_dbg_lvl_type level,
                                               const fib_ext_client_init_data_st *data);
FWD_EXPORT const char *fib_dbg_fmt_ext_client_init_data(fib_dbg_lvl_type level,
                                                        const fib_ext_client_init_data_st *data);
/* The registration data contains the client's init data by value, so a caller that has the former
   can also pass &data->init to the init-data writer. */
FWD_EXPORT size_t fib_fmt_ext_client_regdata(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                             const fib_ext_client_regdata_st *data);
FWD_EXPORT const char *fib_dbg_fmt_ext_client_regdata(fib_dbg_lvl_type level,
                                                      const fib_ext_client_regdata_st *data);
FWD_EXPORT size_t fib_fmt_ext_client_prefix(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                            const fib_ext_client_prefix_st *pfx);
FWD_EXPORT const char *fib_dbg_fmt_ext_client_prefix(fib_dbg_lvl_type level,
                                                     const fib_ext_client_prefix_st *pfx);

/* ---- Next-hop ids, light-weight LDIs, P2MP locales ---- */
FWD_EXPORT size_t fib_fmt_nhid_entry(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                     const fib_nhid_entry_st *entry);
FWD_EXPORT const char *fib_dbg_fmt_nhid_entry(fib_dbg_lvl_type level, const fib_nhid_entry_st *entry);
FWD_EXPORT size_t fib_fmt_ldi_lw(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                 const fib_ldi_lw_st *ldi_lw);
FWD_EXPORT const char *fib_dbg_fmt_ldi_lw(fib_dbg_lvl_type level, const fib_ldi_lw_st *ldi_lw);
FWD_EXPORT size_t fib_fmt_leaf_ext_lwldi(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                         const fib_leaf_ext_lwldi_st *ext);
FWD_EXPORT const char *fib_dbg_fmt_leaf_ext_lwldi(fib_dbg_lvl_type level, const fib_leaf_ext_lwldi_st *ext);
/* Prints a table that has no object header, level or indentation; the text depends on the table's
   contents alone. */
FWD_EXPORT size_t fib_fmt_p2mp_tos_locale(char *buf, size_t room, const fib_p2mp_tos_locale_st *table);
FWD_EXPORT const char *fib_dbg_fmt_p2mp_tos_locale(const fib_p2mp_tos_locale_st *table);

/* ---- Names ---- */
FWD_EXPORT size_t fib_fmt_iid_type(char *buf, size_t room, uint32_t type);
FWD_EXPORT const char *fib_dbg_fmt_iid_type(uint32_t type);

/* Closes the first declaration block before the includes of the second half, so that those headers
   are not read inside this file's FWD_BEGIN_C section. The two halves each have their own pair of
   macros. */
FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_lookup_st, type) == 24 && offsetof(fib_lookup_st, pkt_proto) == 28);
/* The layout checks stand under __cplusplus, so a C translation unit gets no error from a shifted
   field. After a change to a record, at least one C++ file that includes this header has to be
   compiled. */
static_assert(offsetof(fib_lookup_st, table) == 32 && offsetof(fib_lookup_st, action) == 40);
static_assert(offsetof(fib_vni_info_st, table_id) == 28 && offsetof(fib_vni_info_st, vni) == 32);
static_assert(offsetof(fib_vni_info_st, encap_id) == 40 && offsetof(fib_vni_info_st, stat_id) == 48);
static_assert(offsetof(fib_vni_info_arr_st, count) == 24 && offsetof(fib_vni_info_arr_st, entries) == 32);
static_assert(sizeof(fib_mpls_rt_li_st) == 32 && offsetof(fib_mpls_rt_li_st, encap_id) == 16);
static_assert(offsetof(fib_mpls_llc_st, kind) == 24 && offsetof(fib_mpls_llc_st, retries) == 36);
static_assert(offsetof(fib_mpls_llc_st, key) == 40 && offsetof(fib_mpls_llc_key_st, pfx) == 8);
static_assert(offsetof(fib_frr_nhinfo_st, frr_type) == 24 && offsetof(fib_frr_nhinfo_st, pfx_len) == 27);
static_assert(offsetof(fib_frr_nhinfo_st, nh_addr) == 36 && offsetof(fib_frr_nhinfo_st, nhid) == 60);
static_assert(offsetof(fib_frr_nhinfo_st, backup_child) == 104 && offsetof(fib_frr_nhinfo_st, child) == 136);
static_assert(offsetof(fib_frr_nhinfo_st, frr_idb) == 152 && offsetof(fib_frr_nhinfo_st, backup_obj) == 200);
static_assert(offsetof(fib_frr_idb_st, main_ifh) == 28 && offsetof(fib_frr_idb_st, parent) == 32);
static_assert(offsetof(fib_pl_trkr_entry_st, node) == 24 && offsetof(fib_pl_trkr_entry_st, index) == 48);
static_assert(offsetof(fib_pl_trkr_entry_st, pl_trkr) == 56 && offsetof(fib_pl_trkr_entry_st, parent) == 64);
/* Fixed sizes matter here because these are plain records embedded in others: 76 bytes for the
   init data plus five words of 4 bytes give the 96 of the registration data. */
static_assert(sizeof(fib_ext_client_init_data_st) == 76 && sizeof(fib_ext_client_regdata_st) == 96);
static_assert(sizeof(fib_ext_client_prefix_st) == 40 && offsetof(fib_ext_client_prefix_st, lsm_id) == 32);
static_assert(offsetof(fib_ecd_st, regdata) == 64 && offsetof(fib_ecd_st, num_notifs) == 84);
static_assert(offsetof(fib_object_queue_head_st, queue_id) == 32);
static_assert(offsetof(fib_ldi_lw_st, ldi_type) == 24 && offsetof(fib_ldi_lw_st, loadinfo) == 32);
static_assert(offsetof(fib_leaf_ext_lwldi_st, ldi_lw) == 48);
static_assert(offsetof(fib_p2mp_tos_locale_st, entry) == 4 && sizeof(fib_p2mp_tos_locale_st) == 164);
/* Ties the field view to the public label-info type. The kind is taken from type_bits, so if the
   two drifted apart, each later decision based on the kind would go wrong. */
static_assert(offsetof(fib_mpls_li_fields_st, type_bits) == offsetof(fib_mpls_li_st, type_bits));
static_assert(offsetof(fib_mpls_li_fields_st, stack_count) == 60 &&
              offsetof(fib_mpls_li_fields_st, ref) == 64);
static_assert(offsetof(fib_mpls_li_fields_st, te_child2) == 80);
/* Ensures that the view is no longer than the default record, so that a read through it cannot run
   past the end. A field appended to the view has to stay within this size. */
static_assert(sizeof(fib_mpls_li_fields_st) <= FIB_MPLS_LI_SIZE_DEFAULT);
static_assert(offsetof(fib_nhid_entry_fields_st, node) == offsetof(fib_nhid_entry_st, node));
static_assert(offsetof(fib_nhid_entry_fields_st, nhid) == offsetof(fib_nhid_entry_st, nhid));
/* Equal sizes together with the two equal offsets above show that the views still cover the same
   record; a field added to one of them stops the build here. */
static_assert(sizeof(fib_nhid_entry_fields_st) == sizeof(fib_nhid_entry_st));
#endif

/* ==== Path lists, load info, MPLS output lists, next hops, interfaces, tunnels, SRv6,
 * encapsulations, prefix filters and cofo objects ==== */

#include "fib_ldi.h"
#include "fib_nh.h"
#include "fib_tep.h"
#include "plat/pak.h"

FWD_BEGIN_C

/* Path list (type 7) as its formatter reads it: fib_path_list_st with the fields of its free
 * bytes named. The path-information arrays hold 72-byte records indexed like the paths. */
#define FIB_PL_KIND(b) ((uint32_t)(b)&7u) /* fib_ti_pl_entry_subtype_et */
#define FIB_PL_FLAG_ECD 0x80u
typedef struct fib_path_info_st {
    /* A full 32-bit flag word whose low byte is also visible as the flags of fib_pl_entry_st. With
       0x0103, for instance, the entry view shows 0x03 and the bit at 0x100 is seen only through
       this field. */
    uint32_t flags;                /* 0: fib_path_info_flags (low byte: fib_pl_entry_st.flags) */
    int32_t depth;                 /* 4 */
    /* Shares its place with the obj field of fib_pl_entry_st, checked below, so both views of a
       path entry lead to the same object. */
    const fib_base_st *resolving;  /* 8 */
    const fib_base_st *impnull_nh; /* 16 */
    /* Brings the record to 72 bytes. The size is the stride of the arrays in
       fib_pl_fields_st.info, so shortening it would misplace each element after the first. */
    uint8_t reserved24[48];
} fib_path_info_st;

typedef struct fib_pl_fields_st {
    fib_base_st base;       /* flags: fib_pl_flags */
    const fib_base_st *ldi; /* 24 */
    /* Bounds the path array and, because their records are indexed like the paths, also the three
       information arrays: record i of an array describes path i. */
    uint16_t count;         /* 32 */
    uint8_t source;         /* 34 */
    uint8_t depth;          /* 35 */
    /* Mask with 7 before use; the upper five bits are not part of the protocol, so a stored 0x0b
       means protocol 3. */
    uint8_t path_proto;     /* 36: low three bits */
    uint8_t reserved37[3];
    /* Read it with FIB_PL_KIND, which drops the upper five bits. */
    uint8_t kind;        /* 40: low three bits */
    /* One of three separate sets of flags in a path list, besides those in the header and
       extn_flags. The same bit value means something different in each, so a flag constant has to
       be tested against its own word. */
    uint8_t intn_flags;  /* 41: fib_pl_flags_intn */
    uint16_t extn_flags; /* 42: fib_pl_flags_extn */
    uint32_t reserved44;
    const fib_base_st *lrpf;         /* 48: local RPF */
    /* Declared as bytes, so paths[i] is byte i and not path i. The position of a path is its index
       times the size of a path record, followed by a cast. */
    const uint8_t *paths;            /* 56 */
    /* Three pointers to parallel arrays of 72-byte records. Record i starts at byte 72 * i of its
       array, so record 2 is at 144. */
    const fib_path_info_st *info[3]; /* 64, 72, 80 */
    const fib_base_st *ext;          /* 88 */
    /* Fills the view up to 200 bytes, the size of fib_path_list_st, which is checked below. */
    uint8_t reserved96[104];
} fib_pl_fields_st;

/* Load info (type 6): the slot record is fib_ldi_nh_array_st with the fix-up count in its
 * byte 1 and each slot's flags in byte 11 of its entry; the class table below. */
#define FIB_LDI_NH_ARRAY_FIXUP_OFFSET 1u
/* Counted from the start of a slot's own entry, not from the start of the array record, so it is
   added after the entry's address has been worked out. */
#define FIB_LDI_NH_ENTRY_FLAGS_OFFSET 11u
/* A slot count read from shared memory is limited to this before the slots are walked, since the
   next-hop array has no room beyond it. */
#define FIB_LDI_MAX_SLOTS FIB_MAX_PATHS /* slots a next-hop array holds */
#define FIB_LDI_FLAG_PLACEHOLDER 0x80u
/* Bit 17, and the drop flag below is bit 19. Both lie above the low 16 bits, so copying the flags
   into a 16-bit variable would silently lose them while the placeholder bit 0x80 survived. */
#define FIB_LDI_FLAG_EXTENSION 0x20000u
#define FIB_LDI_FLAG_DROP 0x80000u
#define FIB_PBTS_TCM_INFO_SIZE 48u
typedef struct fib_pbts_fields_st {
    fib_pbts_class_tbl_st classes; /* 0 */
    uint8_t reserved99[5];
    /* One row of 48 bytes per class. The rows fill bytes 104 to 535, which is 432 bytes or nine
       classes; row i begins at 104 + 48 * i, so the last begins at 488. A different number of
       classes would move the two map bytes after it. */
    uint8_t tcm_info[FIB_PBTS_CLASSES][FIB_PBTS_TCM_INFO_SIZE]; /* 104: each starts with a header */
    uint8_t is_fb_class_map;                                    /* 536 */
    uint8_t is_fb_drop_map;                                     /* 537 */
    uint8_t reserved538[6];
} fib_pbts_fields_st;

/* MPLS output list (type 26): fib_mpls_mol_st with its free bytes named. */
typedef struct fib_mol_disp_st {
    uint32_t ifh;     /* 0 */
    uint32_t label;   /* 4 */
    /* Signed and 32 bits wide, whereas the encap ids of most other records here are unsigned
       64-bit values; it needs a different print conversion. */
    int32_t encap_id; /* 8 */
    uint32_t reserved12;
    const fib_base_st *child; /* 16 */
} fib_mol_disp_st;

/* Shifts out the low three bits and keeps eight: a word of 0x002b gives source 5, and the 3 left
   in the low bits is not part of it. */
#define FIB_MOL_SOURCE(w) (((uint32_t)(w) >> 3) & 0xffu) /* bits 3-10 */
typedef struct fib_mol_fields_st {
    fib_base_st base;     /* flags: fib_mpls_p2mp_mol bits */
    uint32_t local_label; /* 24 */
    uint32_t ifh;         /* 28 */
    uint16_t path_count;  /* 32 */
    uint16_t prot_count;  /* 34 */
    uint16_t reserved36;
    /* Flags carried over from the route update, separate from the flags in the object header; the
       two use different bit definitions. */
    uint16_t mol_flags; /* 38: fib_upd_msg_route_mpls_p2mp_flags_t */
    /* A packed word and not the plain source number. Take the source out with FIB_MOL_SOURCE. */
    uint16_t source;    /* 40 */
    uint16_t pd_len;    /* 42 */
    uint32_t rpf_id;    /* 44 */
    uint32_t tun_id;    /* 48 */
    uint32_t lsm_id;    /* 52 */
    uint32_t lspvif;    /* 56 */
    uint32_t v4_tbl;    /* 60 */
    uint32_t v6_tbl;    /* 64 */
    uint32_t reserved68;
    /* Eight bytes that stand for the tree of multicast paths. They are left opaque because the
       tree is declared in fib_mpls_mol_st at this same offset; a walk goes through that type. */
    uint8_t mpi_tree[8];         /* 72 */
    const fib_mol_disp_st *disp; /* 80 */
    const fib_base_st *child;    /* 88 */
    uint8_t reserved96[96];
    /* Placed far behind the other counts because it has to coincide with local_count of
       fib_mpls_mol_st at byte 192. */
    uint32_t local_count; /* 192: local paths */
} fib_mol_fields_st;

/* Multicast path (type 27): flags in the header; its child and its path after the header. */
typedef struct fib_mpi_fields_st {
    fib_base_st base;
    /* Follows the header directly; the path after it is a plain path record and not an object, so
       the two need different writers. */
    const fib_base_st *child;     /* 24 */
    const fib_path_base_st *path; /* 32 */
} fib_mpi_fields_st;

/* Next hop (type 8): the next-hop id sits in the word after the interface handle; the flags
 * word also holds the adjacency preference. */
#define FIB_NH_NHID_OFFSET 92u
/* Takes bits 13 and 14 of the flags word: 0x4000 gives preference 2. The value can be 0 to 3, and
   the tunnel flag 0x800 at bit 11 does not disturb it. */
#define FIB_NH_ADJ_PREF(w) (((w) >> 13) & 3u)
#define FIB_NH_EXT_ID_INVALID 0x4u
#define FIB_NH_FLAG_TUNNEL 0x800u
/* The same place as fib_idb_ext_fields_st.tunnel_ref, checked below. It is valid for extension 0
   alone. */
#define FIB_IDB_EXT_TUNNEL_REF_OFFSET 120u /* extension 0: the object of a tunnel next hop */

/* Next-hop replication (type 53), a tracker of its next hop. */
typedef struct fib_nh_repl_st {
    /* The replication is itself a tracker, with the 96-byte tracker record in front, so its own
       fields begin at 96. The original next hop is found through the tracker's back object and has
       no pointer of its own here. */
    fib_trkr_st trkr; /* flags: fib_nhinfo_flags; back object: the next hop */
    uint32_t type;    /* 96: fib_nh_repl_type */
    uint32_t ifh;     /* 100 */
    uint32_t nhid;    /* 104 */
    uint32_t reserved108;
    uint64_t encap_id;      /* 112 */
    const fib_base_st *ext; /* 120 */
} fib_nh_repl_st;

/* Interface record (type 3) with the SDR id in its free word and the platform traffic word
 * after the extensions. */
#define FIB_PT_ID(w) ((w)&0xfffu)
typedef struct fib_idb_fields_st {
    fib_base_st base;                                  /* flags: fib_idb_flags_t */
    uint32_t ifh;                                      /* 24 */
    uint32_t if_type;                                  /* 28 */
    uint32_t parent_type;                              /* 32 */
    uint32_t sdr_id;                                   /* 36 */
    /* Bytes 40 to 71 hold four pointers, indexed by extension id. Extension 0 is special in that
       it has a tunnel reference. */
    const fib_idb_ext_base_st *ext[FIB_IDB_EXT_COUNT]; /* 40 */
    /* The id is the low 12 bits, taken with FIB_PT_ID: 0x3005 gives 5. fib_fmt_pt takes the
       address of this word and not its value. */
    uint32_t pt;                                       /* 72: platform traffic word */
    uint32_t reserved76;
} fib_idb_fields_st;

/* Interface extension (type 4): a local express-forwarding entry and the extension's fields. */
typedef struct fib_lcl_dyx_st {
    /* Used as a number for the text, not followed, so it may be printed even when the memory it
       refers to cannot be read. */
    const void *addr;                  /* 0: printed as its value */
    /* Singly linked, with no length stored beside it. Since entries may change during an unlocked
       read, a walk needs a limit of its own and cannot count on reaching null. */
    const struct fib_lcl_dyx_st *next; /* 8 */
} fib_lcl_dyx_st;

typedef struct fib_idb_ext_fields_st {
    fib_base_st base;          /* flags: fib_idb_ext_flags */
    /* Root of the extension's next-hop tree, at the offset named FIB_IDB_EXT_NH_TREE_OFFSET.
       nh_count gives the number of next hops without walking it. */
    const void *nh_tree;       /* 24 */
    const fib_table_st *table; /* 32 */
    uint32_t nh_count;         /* 40 */
    uint32_t reserved44;
    const fib_lcl_dyx_st *lcl_dyx; /* 48 */
    uint8_t reserved56[54];
    uint8_t ext_id; /* 110 */
    uint8_t reserved111;
    uint32_t mtu; /* 112 */
    uint32_t reserved116;
    /* Test ext_id for 0 before reading this field: for the other extensions the bytes at 120 are
       not a tunnel object pointer, and following them would lead to arbitrary memory. */
    const fib_base_st *tunnel_ref; /* 120: extension 0 only */
} fib_idb_ext_fields_st;

/* TEP (type 65): fib_tep_st with the fields its formatter reads named. */
#define FIB_TEP_PROTO(w) ((uint32_t)(w)&7u)
/* Example for the three macros: a proto_word of 0x91 gives protocol 1, source 2 and action 2. Each
   field is three bits wide, so its values run from 0 to 7. */
#define FIB_TEP_SRC(w) (((uint32_t)(w) >> 3) & 7u)
#define FIB_TEP_ACT(w) (((uint32_t)(w) >> 6) & 7u)
/* This and the next constant are values of the source after FIB_TEP_SRC has shifted it down; they
   are not masks for proto_word itself. */
#define FIB_TEP_SRC_NVE 1u
#define FIB_TEP_SRC_GRIBI 2u
typedef struct fib_tep_fields_st {
    fib_ext_base_st ext; /* back object: the next hop */
    uint8_t reserved48[12];
    uint32_t single_pass;    /* 60 */
    uint32_t afi;            /* 64 */
    /* Three packed numbers in one word, to be read with FIB_TEP_PROTO, FIB_TEP_SRC and
       FIB_TEP_ACT. Bits 9 to 15 belong to none of them. */
    uint16_t proto_word;     /* 68: protocol 0-2, source 3-5, action 6-8 */
    uint16_t tun_id;         /* 70 */
    uint32_t table_id;       /* 72 */
    uint32_t ifh;            /* 76 */
    uint32_t egress;         /* 80: or the UDP destination port */
    uint32_t egress_phy;     /* 84 */
    uint32_t port;           /* 88 */
    uint32_t ol_tbl;         /* 92 */
    uint32_t evni;           /* 96 */
    uint32_t bvi_ifh;        /* 100 */
    const fib_base_st *ltep; /* 104 */
    const fib_base_st *rnh;  /* 112 */
    uint32_t reserved120;
    uint32_t type;           /* 124 */
    /* Test the first byte before printing: zero means that no address is set, and the remaining
       bytes then say nothing. The address record takes 20 bytes, which puts the tunnel destination
       at 148. */
    ip_addr_t dest_addr;     /* 128: absent when its first byte is 0 */
    ip_addr_t tun_dest_addr; /* 148 */
    uint32_t reserved168;
    uint32_t reserved172;
    /* The 16-bit count at byte 24 is where fib_vni_info_arr_st and fib_encap_arr_st both keep
       theirs, directly behind the object header, so it can be read before the kind of array is
       known. */
    const fib_base_st *arr; /* 176: its array size is the u16 at byte 24 */
    uint64_t encap_id;      /* 184 */
    uint64_t stat_id;       /* 192 */
    /* Extends the view to 296 bytes so that it matches fib_tep_st in size. */
    uint8_t reserved200[96];
} fib_tep_fields_st;

/* gRIBI information: an extension (type 89) of a TEP or LTEP. */
#define FIB_DATA_TYPE_GRIBI_EXT 89u
typedef struct fib_gribi_info_st {
    /* As an extension it hangs on its owner and is reached through the owner's extension list, as
       fib_fmt_ext_list does, and not through a field of the TEP or LTEP. */
    fib_ext_base_st ext;
    uint32_t vrf_id; /* 48 */
    uint32_t reserved52;
    uint64_t obj_id;   /* 56 */
    uint32_t obj_type; /* 64 */
    uint32_t reserved68;
    uint64_t trans_id; /* 72 */
} fib_gribi_info_st;

/* Tunnel-endpoint record (type 13): the words after its recursive next hop. */
typedef struct fib_tunnel_endpoint_fields_st {
    fib_base_st base;
    /* Declared without a type but at the same offset as rnh in fib_tunnel_endpoint_st, which is
       the place to look for its type. */
    const void *rnh;   /* 24 */
    uint32_t tun_id;   /* 32 */
    uint32_t protocol; /* 36 */
    uint32_t ifh;      /* 40 */
    uint32_t type;     /* 44 */
} fib_tunnel_endpoint_fields_st;

/* Local tunnel endpoint (type 66); flags in the header (fib_ltep_flags). */
#define FIB_LTEP_AFI(w) ((uint32_t)(w)&7u)
/* The order of fields differs from the TEP word: here the address family comes first and the
   protocol second. 0x91 reads as family 1, protocol 2, source 2, so using FIB_TEP_PROTO on an LTEP
   word would return the family. */
#define FIB_LTEP_PROTO(w) (((uint32_t)(w) >> 3) & 7u)
#define FIB_LTEP_SRC(w) (((uint32_t)(w) >> 6) & 7u)
/* The FIB_LTEP_TF constants are single bits of the tun_flags byte, tested with &. They do not
   apply to the flags in the object header. */
#define FIB_LTEP_TF_DF 0x1u
#define FIB_LTEP_TF_PROP_DF 0x2u
#define FIB_LTEP_TF_PROP_TOS 0x4u
#define FIB_LTEP_TF_KEY_ENABLED 0x8u
#define FIB_LTEP_TF_KEY_PRESENT 0x10u
#define FIB_LTEP_TF_TOS_PRESENT 0x20u
/* Inverted in sense: the bit being set means that the TTL is disabled, so a clear bit is the
   normal case. */
#define FIB_LTEP_TF_TTL_DISABLED 0x40u
typedef struct fib_ltep_st {
    fib_base_st base;
    uint32_t type; /* 24 */
    uint16_t word; /* 28: address family 0-2, protocol 3-5, source 6-8 */
    uint16_t reserved30;
    uint32_t ol_tbl;     /* 32 */
    uint32_t ul_tbl;     /* 36 */
    /* Has the same convention as the TEP addresses: a first byte of 0 means no source address. It
       occupies 20 bytes, up to dscp at 60. */
    ip_addr_t src_addr;  /* 40: absent when its first byte is 0 */
    uint8_t dscp;        /* 60 */
    uint8_t ttl;         /* 61 */
    uint16_t mtu;        /* 62 */
    uint64_t encap_id;   /* 64 */
    uint32_t vxlan_port; /* 72 */
    /* Decode type first. The same stored 100 is an interface handle for type 2, a VNI for type 8
       and a UDP port for type 9; for types not listed the word has no stated meaning. */
    uint32_t word1;      /* 76: ifh (2, 4, 5, 7), VNI (8), UDP port (9) */
    /* For types 2, 4 and 5 the tunnel key is in network order and needs ntohl before printing: on
       a little-endian host a key of 1 reads as 0x01000000. For type 8 it is an interface handle
       and must not be swapped. */
    uint32_t word2;      /* 80: ifh (8), tunnel key in network order (2, 4, 5) */
    uint32_t reserved84;
    /* Two uses of the same 8 bytes, chosen by type. The pointer may be followed for type 7 alone;
       for the rest just the first byte counts, and reading the whole as a pointer would give a
       meaningless address. */
    union {
        uint8_t key_el;            /* 88 */
        const fib_table_st *table; /* 88: type 7 */
    } el;
    uint8_t mode;      /* 96 */
    uint8_t tun_flags; /* 97: FIB_LTEP_TF_* */
    /* Three 16-bit halves, each to be converted with ntohs or read as bytes. An address starting
       00:11 has mac[0] equal to 0x1100 on a little-endian host before conversion. */
    uint16_t mac[3];   /* 98: network order */
    uint64_t stat_id;  /* 104 */
} fib_ltep_st;

/* LTEP NVE entry (type 91). */
typedef struct fib_ltep_nve_st {
    fib_base_st base;
    uint32_t table_id;  /* 24 */
    uint32_t nve_if_id; /* 28 */
    uint32_t vni_id;    /* 32 */
    uint32_t reserved36;
    /* The entry refers to the local endpoint and does not contain it, so several entries can share
       one LTEP. */
    const fib_ltep_st *ltep; /* 40 */
} fib_ltep_nve_st;

/* SRv6 instance (type 64) and its detail records; flags in the header (fib_sr6i_flags_t). */
#define FIB_SR6I_KIND_STACK 2u
/* The two kind constants choose the type behind fib_sr6i_st.detail; kinds other than 2 and 3 have
   no detail record among these types. */
#define FIB_SR6I_KIND_EVPN 3u
#define FIB_SR6_MAX_SIDS 16u /* SIDs a stack record holds */
typedef struct fib_sr6i_evpn_st {
    uint32_t xc_id, ac_ifh, bridge_id, shg_id;
} fib_sr6i_evpn_st;
typedef struct fib_sr6i_stack_st {
    uint8_t reserved0;
    /* One byte can say 255 while the array has 16 SIDs, so the count is limited to
       FIB_SR6_MAX_SIDS before the SIDs are read. */
    uint8_t count; /* 1 */
    uint8_t reserved2[6];
    /* SID i starts at byte 8 + 16 * i. The two-dimensional array is contiguous, so its first row
       can be passed as the flat byte pointer that fib_fmt_srv6_sid_stack expects. */
    uint8_t sids[FIB_SR6_MAX_SIDS][16]; /* 8 */
} fib_sr6i_stack_st;
typedef struct fib_sr6i_st {
    fib_base_st base;
    uint8_t end_oper;     /* 24 */
    uint8_t transit_oper; /* 25 */
    uint8_t kind;         /* 26: fib_sr6i_type */
    /* Two four-bit numbers in one byte: 0x21 means local SID format 1 and SID format 2. */
    uint8_t fmt;          /* 27: local SID format 0-3, SID format 4-7 */
    uint32_t reserved28;
    uint64_t encap_id;  /* 32 */
    /* Select the type by kind before following it. An EVPN record is 16 bytes long, so reading one
       as a stack would run past its end and take a part of xc_id for the count. */
    const void *detail; /* 40: fib_sr6i_evpn_st or fib_sr6i_stack_st by kind */
} fib_sr6i_st;

/* SRv6 behaviour record. */
typedef struct fib_srv6_oper_st {
    uint8_t is_end; /* 0 */
    uint8_t reserved1[3];
    /* Has a meaning only together with is_end, since end and transit behaviours have separate name
       functions and the same number may stand for either. */
    uint8_t code; /* 4 */
} fib_srv6_oper_st;

/* Encapsulation (type 68): fib_encap_st with its header words named. */
typedef struct fib_encap_fields_st {
    fib_base_st base;            /* flags: fib_encap_flags */
    uint32_t afi;                /* 24 */
    uint32_t proto;              /* 28 */
    /* The object that fib_encap_st calls target; the check below keeps the two names on the same
       bytes. */
    const fib_base_st *main_obj; /* 32 */
    const fib_base_st *nh;       /* 40 */
    const fib_base_st *child2;   /* 48 */
    const fib_base_st *child3;   /* 56 */
    const fib_base_st *tep;      /* 64 */
} fib_encap_fields_st;

/* Encapsulation array (type 69). */
#define FIB_ENCAP_ARR_MAX 64u
typedef struct fib_encap_arr_st {
    fib_base_st base; /* flags: fib_encap_arr_flags */
    /* Limited to FIB_ENCAP_ARR_MAX before use, as the field could hold more than the 64 places
       declared. */
    uint16_t size;    /* 24 */
    uint8_t reserved26[6];
    /* The elements are typed as the field view, so their header words can be read without a cast;
       a call to fib_fmt_encap needs one to the public type. */
    const fib_encap_fields_st *entries[FIB_ENCAP_ARR_MAX]; /* 32 */
} fib_encap_arr_st;

/* Encap-id array (type 70), an extension of its owner: item 0 is the owner's encap id. */
#define FIB_ENCAP_IDA_MAX_ITEMS 1024u
/* The largest 16-bit value, reserved to say that an item has no index. Compare with it before
   printing index as a number. */
#define FIB_ENCAP_IDA_NO_INDEX 0xffffu
typedef struct fib_encap_ida_item_st {
    uint64_t encap_id;         /* 0 */
    const fib_base_st *parent; /* 8 */
    uint16_t index;            /* 16 */
    uint8_t flags;             /* 18: fib_ti_encap_id_arr_item_flags_t */
    /* Pads an item to 48 bytes: 16 + 2 + 1 + 29. The size is the stride of the items array. */
    uint8_t reserved19[29];
} fib_encap_ida_item_st;
typedef struct fib_encap_ida_st {
    fib_ext_base_st ext;
    uint32_t valid; /* 48 */
    /* Counts items including item 0, which carries the owner's own encap id. It is limited to
       FIB_ENCAP_IDA_MAX_ITEMS before the walk. */
    uint16_t count; /* 52 */
    uint8_t reserved54[26];
    /* Item i is at 80 + 48 * i. With all 1024 items the type measures 49,232 bytes, so it is meant
       to be used through a pointer; a local copy would take that much stack. */
    fib_encap_ida_item_st items[FIB_ENCAP_IDA_MAX_ITEMS]; /* 80 */
} fib_encap_ida_st;

/* Encap-id object (type 72). */
typedef struct fib_encap_id_obj_st {
    fib_ext_base_st ext;
    uint64_t encap_id; /* 48 */
} fib_encap_id_obj_st;

/* Cofo table entry (type 57): fib_cofo_tbl_entry_st with its VRF name and table named. */
#define FIB_COFO_VRF_NAME_SIZE 39u
typedef struct fib_cofo_tbl_entry_fields_st {
    fib_base_st base;
    uint8_t reserved24[48];
    uint32_t sdr_id; /* 72 */
    uint8_t reserved76[4];
    uint8_t protocol;                      /* 80 */
    /* Starts at the odd byte 81, right after the protocol, and its 39 bytes end at 120, where the
       64-bit rd needs its alignment. The name cannot grow without moving rd and table. */
    char vrf_name[FIB_COFO_VRF_NAME_SIZE]; /* 81 */
    uint64_t rd;                           /* 120 */
    const fib_table_st *table;             /* 128 */
    uint8_t reserved136[24];
} fib_cofo_tbl_entry_fields_st;

/* Cofo interface table (type 58): only its header is read. */
typedef struct fib_cofo_idb_tbl_st {
    /* The table's own contents are left undeclared, so sizeof gives the size of the header and not
       of the table; it should not be used to copy or allocate one. */
    fib_base_st base;
} fib_cofo_idb_tbl_st;

/* Cofo interface entry (type 59); flags in the header (fib_cofo_idb_flags_t). */
#define FIB_COFO_IFNAME_SIZE 65u
/* One 16-byte element of the array at fib_cofo_idb_entry_st.bmi. Its PIC is stored directly, while
   the interface entry may keep a list of them elsewhere. */
typedef struct fib_cofo_bmi_st {
    uint32_t ifindex;  /* 0 */
    uint8_t ul_id;     /* 4 */
    uint8_t order_num; /* 5 */
    uint8_t weight;    /* 6 */
    uint8_t reserved7;
    uint64_t pic; /* 8 */
} fib_cofo_bmi_st;
typedef struct fib_cofo_idb_entry_st {
    fib_base_st base;
    uint8_t reserved24[8];
    uint32_t sdr_id;  /* 32 */
    uint32_t ifindex; /* 36 */
    uint8_t reserved40[64];
    const fib_cofo_idb_tbl_st *tbl; /* 104 */
    const void *main;               /* 112 */
    uint8_t reserved120[24];
    uint32_t parent_ifindex; /* 144 */
    uint16_t if_type;        /* 148 */
    /* A size in bytes that also selects the member of pics. 8 means one PIC held in the union
       itself; 24 means three, found through the pointer. The number of PICs is the size divided by
       8. */
    uint16_t pic_size;       /* 150: bytes, 8 per PIC */
    uint32_t if_state;       /* 152 */
    uint32_t reserved156;
    uint64_t rd; /* 160 */
    /* Check pic_size before touching this: with size 8 the union holds the PIC value, and
       following it as a pointer would read from an address made out of a PIC. */
    union {
        uint64_t one;                  /* size 8 */
        const uint64_t *many;          /* size 9 or more */
    } pics;                            /* 168 */
    const fib_cofo_bmi_st *bmi;        /* 176 */
    /* Its 65 bytes run from 184 to 249 and the one-byte num_bmi follows without a gap, so writing
       even one byte too many would change the number of BMI elements. */
    char ifname[FIB_COFO_IFNAME_SIZE]; /* 184 */
    /* Number of elements behind bmi, at most 255 by its type. */
    uint8_t num_bmi;                   /* 249 */
    uint16_t parent_if_type;           /* 250 */
    uint32_t reserved252;
} fib_cofo_idb_entry_st;

/* Results that count as success, by fib_prefix_filter_result_t value (0 to 29). */
#define FIB_PREFIX_FILTER_RESULTS 30u
/* Indexed directly by the result value, so the index has to be below 30.
   fib_prefix_filter_result_is_ok makes that test and returns false outside the range, which makes
   it the better choice for unchecked values. */
FWD_EXPORT extern const uint8_t fib_prefix_filter_result_success[FIB_PREFIX_FILTER_RESULTS];
/* Constant data behind fib_prefix_filter_minimum_support_is_required, which gives callers the
   answer as a bool. */
FWD_EXPORT extern const uint8_t fib_prefix_filter_minimum_support_required;

/* ---- Path lists, paths, load info, output lists ---- */
FWD_EXPORT size_t fib_fmt_pl(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                             const fib_path_list_st *pl);
FWD_EXPORT const char *fib_dbg_fmt_pl(fib_dbg_lvl_type level, const fib_path_list_st *pl);
/* The address protocol comes from the caller, so a path from a list is printed with the protocol
   of that list; with the wrong value the same address bytes would be shown in the wrong form. */
FWD_EXPORT size_t fib_fmt_path_base(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                    const fib_path_base_st *path, uint16_t addr_proto);
FWD_EXPORT const char *fib_dbg_fmt_path_base(fib_dbg_lvl_type level, const fib_path_base_st *path,
                                             uint16_t addr_proto);
FWD_EXPORT size_t fib_fmt_path_info(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                    const fib_path_info_st *info);
FWD_EXPORT const char *fib_dbg_fmt_path_info(fib_dbg_lvl_type level, const fib_path_info_st *info);
FWD_EXPORT size_t fib_fmt_loadinfo(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                   const fib_loadinfo_st *ldi);
/* Below 2 slots the buffer of the level; from 2 slots the large buffer at every level. */
FWD_EXPORT const char *fib_dbg_fmt_loadinfo(fib_dbg_lvl_type level, const fib_loadinfo_st *ldi);
/* Takes the public output-list type, and fib_mol_fields_st names the remaining fields. Table ids
   for IPv4 and IPv6 are held side by side, so one output list can refer to both. */
FWD_EXPORT size_t fib_fmt_mol(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                              const fib_mpls_mol_st *mol);
FWD_EXPORT const char *fib_dbg_fmt_mol(fib_dbg_lvl_type level, const fib_mpls_mol_st *mol);
FWD_EXPORT size_t fib_fmt_mpi(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                              const fib_mcast_path_st *mpi);
FWD_EXPORT const char *fib_dbg_fmt_mpi(fib_dbg_lvl_type level, const fib_mcast_path_st *mpi);
/* Turns a type number into its name, needing no path record. It differs from fib_fmt_path_base,
   which writes a whole path. */
FWD_EXPORT size_t fib_fmt_path_type(char *buf, size_t room, uint8_t type);
FWD_EXPORT const char *fib_dbg_fmt_path_type(uint8_t type);
FWD_EXPORT size_t fib_fmt_reresolve_reason(char *buf, size_t room, uint32_t reason);
FWD_EXPORT const char *fib_dbg_fmt_reresolve_reason(uint32_t reason);

/* ---- Next hops and interfaces ---- */
FWD_EXPORT size_t fib_fmt_nhinfo(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                 const fib_nh_base_st *nh);
FWD_EXPORT const char *fib_dbg_fmt_nhinfo(fib_dbg_lvl_type level, const fib_nh_base_st *nh);
/* Although the record begins with a tracker, it has a writer of its own, because the type, handle
   and ids after byte 96 are unknown to the tracker writers. */
FWD_EXPORT size_t fib_fmt_nh_repl(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                  const fib_nh_repl_st *repl);
FWD_EXPORT const char *fib_dbg_fmt_nh_repl(fib_dbg_lvl_type level, const fib_nh_repl_st *repl);
FWD_EXPORT size_t fib_fmt_idb(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                              const fib_idb_st *idb);
FWD_EXPORT const char *fib_dbg_fmt_idb(fib_dbg_lvl_type level, const fib_idb_st *idb);
FWD_EXPORT size_t fib_fmt_idb_ext(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                  const fib_idb_ext_base_st *ext);
FWD_EXPORT const char *fib_dbg_fmt_idb_ext(fib_dbg_lvl_type level, const fib_idb_ext_base_st *ext);
/* Takes a pointer to the traffic word rather than the word, so it can be given the address of
   fib_idb_fields_st.pt directly. */
FWD_EXPORT size_t fib_fmt_pt(char *buf, size_t room, const uint32_t *pt);
FWD_EXPORT size_t fib_fmt_nh_lkup_parms(char *buf, size_t room, fib_dbg_lvl_type level,
                                        const fib_nh_lookup_params_st *parms);
FWD_EXPORT const char *fib_dbg_fmt_nh_lkup_parms(fib_dbg_lvl_type level,
                                                 const fib_nh_lookup_params_st *parms);

/* ---- Tunnels, SRv6, encapsulations ---- */
FWD_EXPORT size_t fib_fmt_tep(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                              const fib_tep_st *tep, bool show_rnh);
/* Has no show_rnh parameter, unlike the writer. A caller that has to decide whether the recursive
   next hop is included calls fib_fmt_tep with its own buffer. */
FWD_EXPORT const char *fib_dbg_fmt_tep(fib_dbg_lvl_type level, const fib_tep_st *tep);
FWD_EXPORT size_t fib_fmt_tunnel_endpoint_info(char *buf, size_t room, uint32_t indent,
                                               fib_dbg_lvl_type level, const fib_tunnel_endpoint_st *te);
FWD_EXPORT const char *fib_dbg_fmt_tunnel_endpoint_info(fib_dbg_lvl_type level,
                                                        const fib_tunnel_endpoint_st *te);
FWD_EXPORT size_t fib_fmt_ltep(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                               const fib_ltep_st *ltep);
FWD_EXPORT const char *fib_dbg_fmt_ltep(fib_dbg_lvl_type level, const fib_ltep_st *ltep);
FWD_EXPORT size_t fib_fmt_ltep_nve(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                   const fib_ltep_nve_st *nve);
FWD_EXPORT const char *fib_dbg_fmt_ltep_nve(fib_dbg_lvl_type level, const fib_ltep_nve_st *nve);
FWD_EXPORT size_t fib_fmt_sr6i(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                               const fib_sr6i_st *sr6i);
FWD_EXPORT const char *fib_dbg_fmt_sr6i(fib_dbg_lvl_type level, const fib_sr6i_st *sr6i);
/* Shares its parameter type with fib_fmt_lspa; the data type in the header tells an SR6A from an
   LSPA. */
FWD_EXPORT size_t fib_fmt_sr6a(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                               const fib_lbl_ext_st *sr6a);
FWD_EXPORT const char *fib_dbg_fmt_sr6a(fib_dbg_lvl_type level, const fib_lbl_ext_st *sr6a);
FWD_EXPORT size_t fib_fmt_encap(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                const fib_encap_st *encap);
FWD_EXPORT const char *fib_dbg_fmt_encap(fib_dbg_lvl_type level, const fib_encap_st *encap);
FWD_EXPORT size_t fib_fmt_encap_arr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                    const fib_encap_arr_st *arr);
FWD_EXPORT const char *fib_dbg_fmt_encap_arr(fib_dbg_lvl_type level, const fib_encap_arr_st *arr);
FWD_EXPORT size_t fib_fmt_encap_ida(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                    const fib_encap_ida_st *ida);
FWD_EXPORT const char *fib_dbg_fmt_encap_ida(fib_dbg_lvl_type level, const fib_encap_ida_st *ida);
FWD_EXPORT size_t fib_fmt_encap_id_obj(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                       const fib_encap_id_obj_st *obj);
FWD_EXPORT const char *fib_dbg_fmt_encap_id_obj(fib_dbg_lvl_type level, const fib_encap_id_obj_st *obj);
FWD_EXPORT size_t fib_fmt_srv6_end_oper(char *buf, size_t room, uint32_t code);
FWD_EXPORT const char *fib_dbg_fmt_srv6_end_oper(uint32_t code);
FWD_EXPORT size_t fib_fmt_srv6_transit_oper(char *buf, size_t room, uint32_t code);
FWD_EXPORT const char *fib_dbg_fmt_srv6_transit_oper(uint32_t code);
FWD_EXPORT size_t fib_fmt_srv6_oper_type(char *buf, size_t room, const fib_srv6_oper_st *oper);
FWD_EXPORT const char *fib_dbg_fmt_srv6_oper_type(const fib_srv6_oper_st *oper);
/* Reads count * 16 bytes from the flat array, so a count of 3 needs 48 readable bytes. The
   function cannot know the array's capacity: a caller with a fib_sr6i_stack_st passes at most 16.
   Room is 32 bits wide here, so a larger size_t would be cut off. */
FWD_EXPORT size_t fib_fmt_srv6_sid_stack(char *buf, uint32_t room, const uint8_t *sids, uint8_t count);
FWD_EXPORT const char *fib_dbg_fmt_srv6_sid_stack(const uint8_t *sids, uint8_t count);
/* Reads 16 bytes at sid, with no length parameter to limit it. */
FWD_EXPORT size_t fib_fmt_srv6_sid(char *buf, uint32_t room, const uint8_t *sid);
FWD_EXPORT const char *fib_dbg_fmt_srv6_sid(const uint8_t *sid);
FWD_EXPORT const char *fib_dbg_fmt_encap_id_arr_item_flags_bitmask(uint32_t flags);

/* ---- Prefix filters, cofo objects, SDR ids ---- */
FWD_EXPORT size_t fib_fmt_prefix_filter(char *buf, size_t room, fib_dbg_lvl_type level,
                                        const fib_prefix_filter_st *filter);
FWD_EXPORT const char *fib_dbg_fmt_prefix_filter(fib_dbg_lvl_type level, const fib_prefix_filter_st *filter);
FWD_EXPORT size_t fib_fmt_prefix_filter_tbl(char *buf, size_t room, fib_dbg_lvl_type level,
                                            const fib_prefix_filter_tbl_st *table);
FWD_EXPORT const char *fib_dbg_fmt_prefix_filter_tbl(fib_dbg_lvl_type level,
                                                     const fib_prefix_filter_tbl_st *table);
/* False for a value outside fib_prefix_filter_result_t. */
FWD_EXPORT bool fib_prefix_filter_result_is_ok(uint32_t result);
/* Takes no argument and so gives the same answer for all filters; it reports a property of the
   build's constant and not of a filter. */
FWD_EXPORT bool fib_prefix_filter_minimum_support_is_required(void);
FWD_EXPORT size_t fib_fmt_cofo_tbl_entry(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                         const fib_cofo_tbl_entry_st *entry);
FWD_EXPORT const char *fib_dbg_fmt_cofo_tbl_entry(fib_dbg_lvl_type level, const fib_cofo_tbl_entry_st *entry);
FWD_EXPORT size_t fib_fmt_cofo_idb_tbl(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                       const fib_cofo_idb_tbl_st *table);
FWD_EXPORT const char *fib_dbg_fmt_cofo_idb_tbl(fib_dbg_lvl_type level, const fib_cofo_idb_tbl_st *table);
FWD_EXPORT size_t fib_fmt_cofo_idb_entry(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                         const fib_cofo_idb_entry_st *entry);
FWD_EXPORT const char *fib_dbg_fmt_cofo_idb_entry(fib_dbg_lvl_type level, const fib_cofo_idb_entry_st *entry);
/* Returns a signed 32-bit number, unlike the size_t of the other writers, so check or convert it
   before adding it to a running length. */
FWD_EXPORT int32_t fib_fmt_cofo_idb_entry_flags_bitmask(char *buf, size_t room, uint32_t flags);
FWD_EXPORT const char *fib_dbg_fmt_cofo_trace(uint32_t id);
FWD_EXPORT size_t fib_fmt_sdr_id(char *buf, size_t room, uint32_t sdr_id);
/* A second written form of the same id. The text form below exists once for both, so a caller who
   needs the short form uses this writer with a buffer. */
FWD_EXPORT size_t fib_fmt_sdr_id_short(char *buf, size_t room, uint32_t sdr_id);
FWD_EXPORT const char *fib_dbg_fmt_sdr_id(uint32_t sdr_id);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_path_info_st) == FIB_PATH_LIST_INFO_SIZE &&
              offsetof(fib_path_info_st, resolving) == 8);
/* The public view and the path-information view describe the same 72 bytes; this keeps the
   resolving object in one place for both. */
static_assert(offsetof(fib_path_info_st, resolving) == offsetof(fib_pl_entry_st, obj));
static_assert(offsetof(fib_path_info_st, impnull_nh) == 16);
/* Total sizes are compared as well as offsets, because a field appended at the end of either type
   would leave all the offsets unchanged. */
static_assert(sizeof(fib_pl_fields_st) == sizeof(fib_path_list_st));
static_assert(offsetof(fib_pl_fields_st, count) == offsetof(fib_path_list_st, fpl_count));
static_assert(offsetof(fib_pl_fields_st, source) == offsetof(fib_path_list_st, fpl_source));
static_assert(offsetof(fib_pl_fields_st, path_proto) == offsetof(fib_path_list_st, fpl_nh_proto));
static_assert(offsetof(fib_pl_fields_st, paths) == offsetof(fib_path_list_st, fpl_paths));
static_assert(offsetof(fib_pl_fields_st, info) == offsetof(fib_path_list_st, fpl_objs));
static_assert(offsetof(fib_pl_fields_st, ext) == offsetof(fib_path_list_st, fpl_ext));
static_assert(offsetof(fib_pl_fields_st, ldi) == 24 && offsetof(fib_pl_fields_st, depth) == 35);
static_assert(offsetof(fib_pl_fields_st, kind) == 40 && offsetof(fib_pl_fields_st, intn_flags) == 41);
static_assert(offsetof(fib_pl_fields_st, extn_flags) == 42 && offsetof(fib_pl_fields_st, lrpf) == 48);
static_assert(offsetof(fib_pbts_fields_st, tcm_info) == 104);
static_assert(offsetof(fib_pbts_fields_st, is_fb_class_map) == 536 &&
              offsetof(fib_pbts_fields_st, is_fb_drop_map) == 537);
static_assert(offsetof(fib_mol_disp_st, encap_id) == 8 && offsetof(fib_mol_disp_st, child) == 16);
static_assert(offsetof(fib_mol_fields_st, local_label) == 24 && offsetof(fib_mol_fields_st, mol_flags) == 38);
static_assert(offsetof(fib_mol_fields_st, source) == 40 && offsetof(fib_mol_fields_st, rpf_id) == 44);
static_assert(offsetof(fib_mol_fields_st, v6_tbl) == 64);
static_assert(offsetof(fib_mol_fields_st, mpi_tree) == offsetof(fib_mpls_mol_st, mpi_tree));
static_assert(offsetof(fib_mol_fields_st, disp) == 80 && offsetof(fib_mol_fields_st, child) == 88);
static_assert(offsetof(fib_mol_fields_st, local_count) == offsetof(fib_mpls_mol_st, local_count));
static_assert(offsetof(fib_mpi_fields_st, child) == 24 && offsetof(fib_mpi_fields_st, path) == 32);
/* Shows that the next-hop id lies in bytes which fib_nh_base_st declares as reserved. If that type
   starts using them for something else, the offset constant has to change with it. */
static_assert(offsetof(fib_nh_base_st, reserved92) == FIB_NH_NHID_OFFSET);
static_assert(offsetof(fib_nh_repl_st, type) == 96 && offsetof(fib_nh_repl_st, encap_id) == 112);
static_assert(offsetof(fib_nh_repl_st, ext) == 120);
static_assert(offsetof(fib_idb_fields_st, ifh) == offsetof(fib_idb_st, fi_if_handle));
static_assert(offsetof(fib_idb_fields_st, parent_type) == offsetof(fib_idb_st, base_if_type));
static_assert(offsetof(fib_idb_fields_st, sdr_id) == 36 && offsetof(fib_idb_fields_st, pt) == 72);
static_assert(offsetof(fib_idb_fields_st, ext) == offsetof(fib_idb_st, ext));
/* Compared with a named constant instead of a member, since the public extension base has no field
   for the tree; the constant is then the one shared definition of its place. */
static_assert(offsetof(fib_idb_ext_fields_st, nh_tree) == FIB_IDB_EXT_NH_TREE_OFFSET);
static_assert(offsetof(fib_idb_ext_fields_st, table) == 32 &&
              offsetof(fib_idb_ext_fields_st, nh_count) == 40);
static_assert(offsetof(fib_idb_ext_fields_st, lcl_dyx) == 48);
static_assert(offsetof(fib_idb_ext_fields_st, ext_id) == offsetof(fib_idb_ext_base_st, ext_id));
static_assert(offsetof(fib_idb_ext_fields_st, mtu) == offsetof(fib_idb_ext_st, mtu));
static_assert(offsetof(fib_idb_ext_fields_st, tunnel_ref) == FIB_IDB_EXT_TUNNEL_REF_OFFSET);
static_assert(sizeof(fib_tep_fields_st) == sizeof(fib_tep_st));
static_assert(offsetof(fib_tep_fields_st, single_pass) == offsetof(fib_tep_st, single_pass));
static_assert(offsetof(fib_tep_fields_st, type) == offsetof(fib_tep_st, encap_type));
static_assert(offsetof(fib_tep_fields_st, afi) == 64 && offsetof(fib_tep_fields_st, proto_word) == 68);
static_assert(offsetof(fib_tep_fields_st, ltep) == 104 && offsetof(fib_tep_fields_st, rnh) == 112);
static_assert(offsetof(fib_tep_fields_st, dest_addr) == 128 &&
              offsetof(fib_tep_fields_st, tun_dest_addr) == 148);
static_assert(offsetof(fib_tep_fields_st, arr) == 176 && offsetof(fib_tep_fields_st, stat_id) == 192);
static_assert(offsetof(fib_gribi_info_st, vrf_id) == 48 && offsetof(fib_gribi_info_st, trans_id) == 72);
static_assert(offsetof(fib_tunnel_endpoint_fields_st, rnh) == offsetof(fib_tunnel_endpoint_st, rnh));
static_assert(offsetof(fib_tunnel_endpoint_fields_st, tun_id) == 32 &&
              offsetof(fib_tunnel_endpoint_fields_st, type) == 44);
static_assert(offsetof(fib_ltep_st, src_addr) == 40 && offsetof(fib_ltep_st, dscp) == 60);
static_assert(offsetof(fib_ltep_st, encap_id) == 64 && offsetof(fib_ltep_st, word2) == 80);
static_assert(offsetof(fib_ltep_st, el) == 88 && offsetof(fib_ltep_st, mode) == 96);
static_assert(offsetof(fib_ltep_st, mac) == 98 && sizeof(fib_ltep_st) == 112);
static_assert(offsetof(fib_ltep_nve_st, vni_id) == 32 && offsetof(fib_ltep_nve_st, ltep) == 40);
static_assert(offsetof(fib_sr6i_stack_st, sids) == 8 && sizeof(fib_sr6i_evpn_st) == 16);
static_assert(offsetof(fib_sr6i_st, encap_id) == 32 && offsetof(fib_sr6i_st, detail) == 40);
static_assert(offsetof(fib_srv6_oper_st, code) == 4);
static_assert(offsetof(fib_encap_fields_st, main_obj) == offsetof(fib_encap_st, target));
static_assert(offsetof(fib_encap_fields_st, tep) == offsetof(fib_encap_st, tep));
static_assert(offsetof(fib_encap_fields_st, nh) == 40 && offsetof(fib_encap_fields_st, child3) == 56);
static_assert(offsetof(fib_encap_arr_st, size) == 24 && offsetof(fib_encap_arr_st, entries) == 32);
/* The 48-byte item size is checked because the items are indexed as an array: one byte more would
   shift item i by i times the new padding. */
static_assert(sizeof(fib_encap_ida_item_st) == 48 && offsetof(fib_encap_ida_item_st, index) == 16);
static_assert(offsetof(fib_encap_ida_item_st, flags) == 18 && offsetof(fib_encap_ida_st, items) == 80);
static_assert(offsetof(fib_encap_ida_st, valid) == 48 && offsetof(fib_encap_ida_st, count) == 52);
static_assert(offsetof(fib_encap_id_obj_st, encap_id) == 48);
static_assert(sizeof(fib_cofo_tbl_entry_fields_st) == sizeof(fib_cofo_tbl_entry_st));
static_assert(offsetof(fib_cofo_tbl_entry_fields_st, sdr_id) == offsetof(fib_cofo_tbl_entry_st, sdr_id));
static_assert(offsetof(fib_cofo_tbl_entry_fields_st, protocol) == offsetof(fib_cofo_tbl_entry_st, protocol));
static_assert(offsetof(fib_cofo_tbl_entry_fields_st, vrf_name) == 81);
static_assert(offsetof(fib_cofo_tbl_entry_fields_st, rd) == offsetof(fib_cofo_tbl_entry_st, rd));
static_assert(offsetof(fib_cofo_tbl_entry_fields_st, table) == 128);
static_assert(sizeof(fib_cofo_bmi_st) == 16 && offsetof(fib_cofo_bmi_st, pic) == 8);
static_assert(offsetof(fib_cofo_idb_entry_st, sdr_id) == 32 &&
              offsetof(fib_cofo_idb_entry_st, ifindex) == 36);
static_assert(offsetof(fib_cofo_idb_entry_st, tbl) == 104 && offsetof(fib_cofo_idb_entry_st, main) == 112);
static_assert(offsetof(fib_cofo_idb_entry_st, parent_ifindex) == 144);
static_assert(offsetof(fib_cofo_idb_entry_st, if_type) == 148 &&
              offsetof(fib_cofo_idb_entry_st, pic_size) == 150);
static_assert(offsetof(fib_cofo_idb_entry_st, if_state) == 152 && offsetof(fib_cofo_idb_entry_st, rd) == 160);
static_assert(offsetof(fib_cofo_idb_entry_st, pics) == 168 && offsetof(fib_cofo_idb_entry_st, bmi) == 176);
/* The name, its following count and the parent type are packed without gaps from 184 to 252; the
   checks on all three catch a change of FIB_COFO_IFNAME_SIZE that would move them. */
static_assert(offsetof(fib_cofo_idb_entry_st, ifname) == 184 &&
              offsetof(fib_cofo_idb_entry_st, num_bmi) == 249);
static_assert(offsetof(fib_cofo_idb_entry_st, parent_if_type) == 250);
#endif

#endif
