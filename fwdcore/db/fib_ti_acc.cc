// Accessor table of platform code and the address-family rules of the data types.
//
// The table is process-local, filled at start-up of the process that serves the platform and
// read without locks afterwards. Every dispatcher goes through dispatch(): a type above 100
// answers 0, an empty slot the dispatcher's own answer, a set slot is called unchanged.
#include "fib_ti_acc.h"

#include <array>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "db/db_common.h"
#include "diag/report.h"
#include "fib_obj_api.h"

FIB_DEFINE_PATH_COPY();

namespace {

using fib::db::thread_protocol;
using fib::db::word_at;

constexpr uint32_t kAfiNone = FIB_TI_AFI_NONE;

fib_ti_acc_obj_api_st g_table[FIB_DATA_TYPE_COUNT];

// ---- Address-family rules, one per data type that has one ----

using Rule = uint32_t (*)(const fib_base_st *obj);

// Declared early because the rules call apply() on the objects they point to, while apply() looks
// its rule up in a table built from them.
uint32_t apply(uint32_t type, const fib_base_st *obj);

// Reads the pointer stored at `offset`, not the address of that byte; null means no linked object.
const fib_base_st *obj_at(const fib_base_st *obj, size_t offset) {
    return word_at<const fib_base_st *>(obj, offset);
}

// Family kept in bits 4 to 6 of the u32 at byte 39 (path lists, LDI heads).
uint32_t family_bits(const fib_base_st *obj) { return (word_at<uint32_t>(obj, 39) >> 4) & 7u; }

// The rule of `type` applied to the object at `offset`, or `none` when there is no object.
uint32_t sub_rule(uint32_t type, const fib_base_st *obj, size_t offset, uint32_t none) {
    // apply() ends the process if the linked object is not of `type`. Null is caught before it,
    // since apply() would answer kAfiNone and lose a different `none`, such as the thread's
    // protocol for type 17.
    const fib_base_st *sub = obj_at(obj, offset);
    return sub != nullptr ? apply(type, sub) : none;
}

// IPv4 is tested first, so it wins when both bits are set: type 28 with flags 0x18 answers IPv4.
uint32_t by_flags(const fib_base_st *obj, uint32_t ipv4_bit, uint32_t ipv6_bit) {
    if ((obj->flags & ipv4_bit) != 0) {
        return FIB_PROTOCOL_IPV4;
    }
    return (obj->flags & ipv6_bit) != 0 ? FIB_PROTOCOL_IPV6 : kAfiNone;
}

constexpr size_t kBackObj = offsetof(fib_ext_base_st, back_obj);

uint32_t table_rule(const fib_base_st *obj) {
    const uint32_t protocol = word_at<uint32_t>(obj, 24);
    return protocol == FIB_PROTOCOL_MPLS ? FIB_PROTOCOL_IPV4 : protocol;
}

// The type of the object at byte 64 is tested before apply(), which would end the process on
// anything but a path list. A MOL answers the calling thread's protocol; other types give
// kAfiNone.
uint32_t leaf_rule(const fib_base_st *obj) {
    const fib_base_st *sub = obj_at(obj, 64);
    if (sub == nullptr) {
        return kAfiNone;
    }
    if (sub->fb_type == FIB_DATA_TYPE_MOL) {
        return thread_protocol();
    }
    return sub->fb_type == FIB_DATA_TYPE_PATH_LIST ? apply(FIB_DATA_TYPE_PATH_LIST, sub) : kAfiNone;
}

// Reads the family bits without a type test, unlike sub_rule(). A word of 0x10 at byte 39 gives
// (0x10 >> 4) & 7 = 1, IPv6; with no linked object the thread's protocol is the answer.
uint32_t loadinfo_rule(const fib_base_st *obj) {
    const fib_base_st *sub = obj_at(obj, 24);
    return sub != nullptr ? family_bits(sub) : thread_protocol();
}

uint32_t frr_nhinfo_rule(const fib_base_st *obj) {
    const uint8_t family = word_at<uint8_t>(obj, 27);
    if ((family & 0x20u) != 0) {
        return FIB_PROTOCOL_IPV4;
    }
    return (family & 0x80u) != 0 ? FIB_PROTOCOL_IPV6 : kAfiNone;
}

uint32_t local_tunnel_intf_rule(const fib_base_st *obj) {
    switch (word_at<uint8_t>(obj, 24)) {
        case 2:  // AF_INET
            return FIB_PROTOCOL_IPV4;
        case 10:  // AF_INET6
            return FIB_PROTOCOL_IPV6;
        default:
            return kAfiNone;
    }
}

uint32_t attribute_rule(const fib_base_st *obj) {
    const fib_base_st *sub = obj_at(obj, 24);
    return sub != nullptr ? word_at<uint32_t>(sub, 16) : kAfiNone;
}

// Follows two links, byte 240 and then byte 48 of that object; a null at either step gives
// kAfiNone.
uint32_t mpi_rule(const fib_base_st *obj) {
    const fib_base_st *outer = obj_at(obj, 240);
    const fib_base_st *inner = outer != nullptr ? obj_at(outer, 48) : nullptr;
    return inner != nullptr ? family_bits(inner) : kAfiNone;
}

// A linked object of the wrong type is reported and answered with kAfiNone, where apply() would
// end the process. The family sits in bits 5 and 6 of the word at byte 96: 0x20 gives 1, IPv6.
uint32_t nh_trkr_share_nh_rule(const fib_base_st *obj) {
    const fib_base_st *nh = obj_at(obj, kBackObj);
    if (nh == nullptr) {
        return kAfiNone;
    }
    if (nh->fb_type != FIB_DATA_TYPE_NHINFO) {
        fib::db::report_unexpected_type(nh->fb_type);
        return kAfiNone;
    }
    return (word_at<uint32_t>(nh, 96) >> 5) & 3u;
}

uint32_t lookup_rule(const fib_base_st *obj) {
    switch (word_at<uint32_t>(obj, 28)) {
        case 12:
        case 30:
            return FIB_PROTOCOL_IPV4;
        case 19:
        case 32:
            return FIB_PROTOCOL_IPV6;
        default:
            return kAfiNone;
    }
}

struct RuleRow {
    uint32_t type;
    Rule rule;
};

constexpr uint32_t kLookup = 38;

// clang-format off
constexpr RuleRow kRuleRows[] = {
    {FIB_DATA_TYPE_TABLE, table_rule},
    {FIB_DATA_TYPE_LEAF, leaf_rule},
    {FIB_DATA_TYPE_LOADINFO, loadinfo_rule},
    {FIB_DATA_TYPE_PATH_LIST, family_bits},
    {FIB_DATA_TYPE_LABEL_INFO, [](const fib_base_st *o) { return by_flags(o, 0x400u, 0x800u); }},
    {FIB_DATA_TYPE_FRR_NHINFO, frr_nhinfo_rule},
    {11, [](const fib_base_st *o) { return sub_rule(FIB_DATA_TYPE_PATH_LIST, o, 192, kAfiNone); }},  // ECD
    {12, [](const fib_base_st *o) { return sub_rule(FIB_DATA_TYPE_PATH_LIST, o, 56, kAfiNone); }},   // RECURSIVE_NH
    {13, [](const fib_base_st *o) { return word_at<uint32_t>(o, 36); }},                             // TUNNEL_ENDPOINT
    {14, local_tunnel_intf_rule},
    {16, attribute_rule},
    {17, [](const fib_base_st *o) { return sub_rule(FIB_DATA_TYPE_LABEL_INFO, o, 56, thread_protocol()); }},  // LSPA
    {24, [](const fib_base_st *o) { return sub_rule(FIB_DATA_TYPE_LEAF, o, 24, kAfiNone); }},
    {FIB_DATA_TYPE_MOL, [](const fib_base_st *) { return thread_protocol(); }},
    {27, mpi_rule},
    {28, [](const fib_base_st *o) { return by_flags(o, 0x8u, 0x10u); }},                              // SUBS_INFO
    {kLookup, lookup_rule},
    {49, [](const fib_base_st *o) { return sub_rule(FIB_DATA_TYPE_PATH_LIST, o, kBackObj, kAfiNone); }},
    {50, nh_trkr_share_nh_rule},
    {51, [](const fib_base_st *o) { return sub_rule(FIB_DATA_TYPE_LEAF, o, kBackObj, kAfiNone); }},
    {52, [](const fib_base_st *o) { return sub_rule(FIB_DATA_TYPE_FRR_NHINFO, o, kBackObj, kAfiNone); }},
    {54, [](const fib_base_st *o) { return sub_rule(FIB_DATA_TYPE_LEAF, o, kBackObj, kAfiNone); }},  // LEAF_EXT
    {59, [](const fib_base_st *) { return FIB_PROTOCOL_IPV4; }},                                     // COFO_IDB_ENTRY
};
// clang-format on

constexpr std::array<Rule, FIB_DATA_TYPE_COUNT> kRules = [] {
    // Spreads the rows into an array indexed by type at compile time. Types without a row stay
    // null, and a row whose type is out of range does not compile.
    std::array<Rule, FIB_DATA_TYPE_COUNT> rules{};
    for (const RuleRow &row : kRuleRows) {
        rules[row.type] = row.rule;
    }
    return rules;
}();

// A type's rule on an object that must be of that type (else the process ends).
uint32_t apply(uint32_t type, const fib_base_st *obj) {
    if (obj == nullptr) {
        return kAfiNone;
    }
    if (obj->fb_type != type) {
        fib::db::abort_unexpected_type(obj->fb_type);
    }
    // Called without a null test: `type` has to be one with a row in kRuleRows.
    return kRules[type](obj);
}

// Fixes the type at compile time, so each rule gets a plain function with the slot's signature;
// the other three arguments are not used.
template <uint32_t Type>
uint32_t afi_slot(const fib_base_st *obj, uint32_t *, void *, const fib_ti_acc_obj_api_st *) {
    return apply(Type, obj);
}

// Every type with a rule gets it in slot 0, but the lookup, whose family is asked for directly.
template <size_t... I>
void install_afi_slots(std::index_sequence<I...>) {
    ((kRuleRows[I].type != kLookup
          ? void(g_table[kRuleRows[I].type].ftoa_get_afi = afi_slot<kRuleRows[I].type>)
          : void()),
     ...);
}

// ---- Dispatch ----

template <auto Slot>
auto slot_of(uint32_t type) -> std::remove_reference_t<decltype(g_table[0].*Slot)> {
    // Null stands for an empty slot and for a type out of range alike, so callers need one test
    // for both.
    return type < FIB_DATA_TYPE_COUNT ? g_table[type].*Slot : nullptr;
}

// `type` only picks the slot; a slot that wants it gets it again in `args`. The range test stays
// apart from the slot test because the answers differ: fib_ti_acc_get_child gives 0 for type 101
// but FIB_ZERK_ABSENT for an empty slot.
template <auto Slot, class... A>
zerkno dispatch(uint32_t type, zerkno empty, A... args) {
    if (type >= FIB_DATA_TYPE_COUNT) {
        return 0;
    }
    const auto fn = slot_of<Slot>(type);
    return fn != nullptr ? fn(args...) : empty;
}

// A null object gets the first type out of range, which slot_of() answers with null and dispatch()
// with 0.
uint32_t type_of(const fib_base_st *obj) { return obj != nullptr ? obj->fb_type : FIB_DATA_TYPE_COUNT; }

using Api = fib_ti_acc_obj_api_st;

}  // namespace

extern "C" {

// Wipes every slot before installing the family rules, so it has to run before
// fib_ti_acc_obj_api_init(); platform slots set earlier would be lost.
void fib_ti_acc_init(void) {
    std::memset(g_table, 0, sizeof g_table);
    install_afi_slots(std::make_index_sequence<std::size(kRuleRows)>());
}

void fib_ti_acc_obj_api_init(uint32_t type, const fib_ti_acc_obj_api_st *slots) {
    if (type < FIB_DATA_TYPE_COUNT && slots != nullptr) {
        // Replaces the whole entry, the family slot included: if `slots` leaves ftoa_get_afi null,
        // the built-in rule is gone and fib_ti_get_obj_afi() falls back on the thread's protocol.
        g_table[type] = *slots;
    }
}

fib_ti_acc_obj_api_st *fib_ti_acc_obj_api_get(uint32_t type) {
    return type < FIB_DATA_TYPE_COUNT ? &g_table[type] : nullptr;
}

// ---- Families ----

uint32_t fib_ti_get_obj_afi(const fib_base_st *obj, uint32_t *out, void *arg) {
    // A null object, an empty slot and an answer of kAfiNone all end at the thread's protocol.
    // Type 38 gets there too unless a platform fills its slot.
    if (const auto fn = slot_of<&Api::ftoa_get_afi>(type_of(obj)); fn != nullptr) {
        const uint32_t afi = fn(obj, out, arg, g_table);
        if (afi != kAfiNone) {
            return afi;
        }
    }
    return thread_protocol();
}

// Tries the platform table first, then the linked objects, then the calling thread. *out is
// cleared before any of them, so it is 0 on the paths that call no slot.
uint32_t fib_ti_get_ctx_afi(const fib_plat_api_ctx_st *ctx, uint32_t *out, void *arg) {
    if (out != nullptr) {
        *out = 0;
    }
    if (ctx == nullptr) {
        FIB_REPORT("empty PD context");
        return thread_protocol();
    }
    if (ctx->plat_table != nullptr) {
        const auto *table = reinterpret_cast<const fib_base_st *>(ctx->plat_table);
        if (table->fb_type != FIB_DATA_TYPE_TABLE) {
            fib::db::abort_unexpected_type(table->fb_type);
        }
        // The protocol is returned as stored, without the MPLS to IPv4 step of table_rule().
        return word_at<uint32_t>(table, 24);
    }
    // Entry 0 is not looked at. The lowest type that is set decides alone, even when its family
    // falls back on the thread's protocol.
    for (uint32_t type = 1; type < FIB_PLAT_API_CTX_OBJ_COUNT; ++type) {
        if (ctx->objs[type] != nullptr) {
            return fib_ti_get_obj_afi(static_cast<const fib_base_st *>(ctx->objs[type]), out, arg);
        }
    }
    FIB_REPORT("empty PD context");
    return thread_protocol();
}

uint32_t fib_proto_2_afi(uint32_t protocol) {
    switch (protocol) {
        case FIB_PROTOCOL_IPV4:
        case FIB_PROTOCOL_IPV6:
            return protocol;
        case FIB_PROTOCOL_MPLS:
            return thread_protocol();
        default:
            return kAfiNone;
    }
}

// Gives each function the signature of the ftoa_get_afi slot, so a platform can put it in its
// table.
#define FIB_TI_AFI_FN(name, body) \
    uint32_t name(const fib_base_st *obj, uint32_t *, void *, const fib_ti_acc_obj_api_st *) { body; }

FIB_TI_AFI_FN(fib_ti_path_list_get_afi, return apply(FIB_DATA_TYPE_PATH_LIST, obj))
FIB_TI_AFI_FN(fib_ti_mol_get_afi, return apply(FIB_DATA_TYPE_MOL, obj))
FIB_TI_AFI_FN(fib_ti_pl_trkr_share_nh_get_afi, return apply(49, obj))
FIB_TI_AFI_FN(fib_ti_lookup_get_afi, return apply(kLookup, obj))
FIB_TI_AFI_FN(fib_ti_ipencap_get_afi, return kAfiNone)
FIB_TI_AFI_FN(fib_ti_lsm_id_get_afi, return kAfiNone)
FIB_TI_AFI_FN(fib_ti_intf_list_get_afi, return kAfiNone)
FIB_TI_AFI_FN(fib_ti_tunnel_encap_str_get_afi, return kAfiNone)
FIB_TI_AFI_FN(fib_ti_label_rpf_get_afi, return kAfiNone)
FIB_TI_AFI_FN(fib_ti_l2_subs_info_get_afi, return kAfiNone)
FIB_TI_AFI_FN(fib_ti_lisp_iid_mapping_get_afi, return kAfiNone)
FIB_TI_AFI_FN(fib_ti_lisp_rloc_tbl_get_afi, return kAfiNone)

#undef FIB_TI_AFI_FN

// ---- Dispatchers ----

zerkno fib_ti_acc_get_parent(uint32_t type, void *a1, void *a2, void *a3, void *a4) {
    return dispatch<&Api::ftoa_get_parent>(type, 0, type, a1, a2, a3, a4);
}

zerkno fib_ti_acc_get_child(uint32_t type, void *a1, void *a2, void *a3, void *a4) {
    return dispatch<&Api::ftoa_get_child>(type, FIB_ZERK_ABSENT, type, a1, a2, a3, a4);
}

zerkno fib_ti_acc_walk_children(uint32_t type, void *a1, void *a2, void *a3, void *a4) {
    return dispatch<&Api::ftoa_walk_children>(type, 0, type, a1, a2, a3, a4);
}

zerkno fib_ti_acc_get_extension_obj(uint32_t type, void *a1, void *a2, void *a3, void *a4) {
    return dispatch<&Api::ftoa_get_extension_obj>(type, 0, type, a1, a2, a3, a4);
}

zerkno fib_ti_acc_get_key(uint32_t type, void *a1, void *a2, void *a3, void *a4) {
    return dispatch<&Api::ftoa_get_key>(type, 0, type, a1, a2, a3, a4);
}

zerkno fib_ti_acc_display_key(uint32_t type, void *a1, void *a2, void *a3, void *a4) {
    return dispatch<&Api::ftoa_display_key>(type, 0, type, a1, a2, a3, a4);
}

// Here an empty slot is a bad argument and is reported. A null object takes the same way, through
// the out-of-range type that type_of() gives it.
zerkno fib_ti_acc_get_hw_obj(const fib_base_st *obj, void *a1, void *a2, void *a3) {
    const uint32_t type = type_of(obj);
    if (slot_of<&Api::ftoa_get_hw_obj>(type) == nullptr) {
        FIB_REPORT("invalid args: type=%d, obj=%p", static_cast<int>(type), static_cast<const void *>(obj));
        return FIB_ZERK_BAD_ARG;
    }
    return dispatch<&Api::ftoa_get_hw_obj>(type, 0, obj, a1, a2, a3);
}

zerkno fib_ti_acc_get_by_field(uint32_t type, uint32_t field, const fib_plat_api_ctx_st *ctx, void *data) {
    // The order matters: `ctx` and the type's range are tested before objs[type] is read, and an
    // object of the type must be present before its slot is asked.
    if (field > FIB_TI_ACC_MAX_FIELD || ctx == nullptr || data == nullptr ||
        type >= FIB_PLAT_API_CTX_OBJ_COUNT || ctx->objs[type] == nullptr ||
        slot_of<&Api::ftoa_get_by_field>(type) == nullptr) {
        FIB_REPORT("invalid args: type=%d, field=%d, ctxp=%p, data=%p", static_cast<int>(type),
                   static_cast<int>(field), static_cast<const void *>(ctx), data);
        return FIB_ZERK_BAD_ARG;
    }
    return dispatch<&Api::ftoa_get_by_field>(type, 0, type, field, ctx, data);
}

zerkno fib_ti_acc_get_cmn_fields(const fib_base_st *obj, void *data) {
    const uint32_t type = type_of(obj);
    if (data == nullptr || slot_of<&Api::ftoa_get_cmn_fields>(type) == nullptr) {
        FIB_REPORT("invalid args: type=%d, obj=%p, data=%p", static_cast<int>(type),
                   static_cast<const void *>(obj), data);
        return FIB_ZERK_BAD_ARG;
    }
    return dispatch<&Api::ftoa_get_cmn_fields>(type, 0, obj, data);
}

zerkno fib_ti_acc_obj_notify_oor(uint32_t protocol, uint32_t type, uint32_t mode) {
    return dispatch<&Api::ftoa_obj_notify_oor>(type, 0, protocol, type, mode);
}

zerkno fib_ti_acc_obj_plat_upd_oor(uint32_t protocol, uint32_t type, void *a1, void *a2) {
    return dispatch<&Api::ftoa_obj_plat_upd_oor>(type, 0, protocol, type, a1, a2);
}

// Sets *encap_id to FIB_OBJ_ID_NONE before dispatching. An empty slot also returns 0, so a caller
// has to look at the id and not only at the return code.
zerkno fib_ti_acc_obj_get_encap_id(void *arg, const fib_base_st *obj, uint64_t *encap_id) {
    if (obj == nullptr || encap_id == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *encap_id = FIB_OBJ_ID_NONE;
    return dispatch<&Api::ftoa_obj_get_encap_id>(obj->fb_type, 0, arg, obj, encap_id);
}

zerkno fib_ti_acc_obj_get_leaf_ext_lwldi(void *arg, const fib_base_st *obj, void *record56) {
    if (obj == nullptr || record56 == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // Cleared before the dispatch, so an empty slot leaves a zeroed record and not old data. The
    // caller's buffer must hold FIB_TI_LEAF_EXT_LWLDI_REC_SIZE bytes.
    std::memset(record56, 0, FIB_TI_LEAF_EXT_LWLDI_REC_SIZE);
    return dispatch<&Api::ftoa_obj_get_leaf_ext_lwldi>(obj->fb_type, 0, arg, obj, record56);
}

zerkno fib_ti_acc_obj_skip(const fib_base_st *obj) {
    // A null object answers 0, the same as an object whose type has no slot.
    return dispatch<&Api::ftoa_obj_skip>(type_of(obj), 0, obj);
}

}  // extern "C"
