// Decoded update messages as text. Each record's items are a table of rows (label, value writer,
// when shown) walked by one loop; the item writer lays out separators, indents and labels, and
// every value is read through the accessors of the decoded records.
#include "fib_upd_msg_decode_text.h"

#include <arpa/inet.h>

#include <cstring>

#include "diag/report.h"
#include "fib_fmt_obj.h"
#include "fib_fmt_values.h"
#include "fib_format.h"
#include "fib_upd_msg_decode_internal.h"
#include "format/fib_fmt_obj_common.h"
#include "plat/zu_inet.h"

// Turns decoded update-message records into text in two shapes: a compact one below level 4 that
// leaves out most unset fields, and a detailed one from level 4 up. An exported fib_fmt writer
// wraps the caller's buffer in a Text, walks the record's row table and returns the count of what
// it wrote. Nested records such as paths, label neighbours and list elements go through their own
// exported writers at the current cursor, each with a fresh Text and so a fresh first-item state.
// The fib_dbg forms run the same writers in a ring buffer and return a pointer, so a change to a
// table shows in both forms. Row order in a table is output order.
FIB_DEFINE_PATH_COPY();

namespace {

using fib::fmt::Out;
using fib::fmt::Ring;

// Serves as an item label, so the item writer indents and separates it like a field name, and the
// heading of the nested block follows as the value.
constexpr const char kRule[] = "==================";

// The text being written: the cursor, the level and the first-item state of the item writer.
struct Text {
    // Cursor over the caller's buffer. Writers append at cur() and must then advance it by the
    // count they wrote, through add() or call().
    Out out;
    uint32_t level;
    // Handed to fmt_item so that it can tell the first item from later ones. It belongs to one
    // Text, so nested walks over the same Text carry on the sequence, while a nested exported
    // writer starts again.
    bool first = true;

    Text(char *buf, size_t size, uint32_t lvl) : out(buf, size), level(lvl) {
        // Ends the string at once, so a record whose rows are all gated off still leaves valid
        // empty text. A null or zero-sized buffer has no byte to write, hence the guard.
        if (buf != nullptr && size > 0) {
            buf[0] = '\0';
        }
    }
    // The one threshold between the two shapes: levels 0 to 3 are compact, 4 and up detailed. Code
    // that picks a layout should ask here, so that rows and nested writers agree.
    bool detailed() const { return level >= 4; }
    // Starts an item by writing its separator, indent and label; the caller then writes the value
    // behind it. show_label matters for the compact form, where many values stand without their
    // names.
    void item(int indent, const char *label, bool show_label) {
        // With no room left there is nothing to place, so the item writer is not called with an
        // empty remainder.
        if (out.left() == 0) {
            return;
        }
        out.add(fib::updmsg::fmt_item(out.cur(), out.left(), level, indent, label, show_label, first));
    }
};

// Where a row is written: kBoth always, kDetailed at level 4 and up, kCompact below 4,
// kMidLevels at levels 1 to 3.
enum class Layout : uint8_t { kBoth, kDetailed, kCompact, kMidLevels };

// One line of a record's table. walk() tests layout, gate and compact_gate in turn and writes
// label and value only when they all allow it, so a skipped row leaves no stray separator or
// label.
template <class R>
struct Row {
    // Null and "" differ: "" still goes through the item writer and gets its separator, as the SID
    // stack row does, while null leaves all punctuation to the value writer.
    const char *label;  // null: no item, the value is written as it stands
    bool label_in_compact;
    Layout layout;
    bool (*gate)(const R *);          // the row exists only when it holds (both layouts)
    // Ignored in detailed text. A row with flags 0 and a differs-from-0 gate is left out at level
    // 2 but printed with its zero value at level 4.
    bool (*compact_gate)(const R *);  // compact shows it only when it holds
    void (*value)(Text &, const R *);
};

// Builders for Row that name the useful combinations of layout, label and gates. They are
// constexpr, so the tables are constant data and need no start-up code.
template <class R>
struct Rows {
    using Value = void (*)(Text &, const R *);
    using Gate = bool (*)(const R *);
    // Shown at every level; in compact text the value stands without its label, so readers know it
    // by its position.
    static constexpr Row<R> always(const char *label, Value v, Gate gate = nullptr) {
        return {label, false, Layout::kBoth, gate, nullptr, v};
    }
    // Like always(), but the label is kept in compact text too, for values that could not be told
    // apart by position alone.
    static constexpr Row<R> labeled(const char *label, Value v, Gate gate = nullptr) {
        return {label, true, Layout::kBoth, gate, nullptr, v};
    }
    // From level 4 up only. The optional gate still applies there, which is how P2MP fields stay
    // out of other route types.
    static constexpr Row<R> detailed(const char *label, Value v, Gate gate = nullptr) {
        return {label, false, Layout::kDetailed, gate, nullptr, v};
    }
    // Below level 4 only. It is used where the compact form needs another order, condition or
    // value writer than the detailed form, which then has rows of its own.
    static constexpr Row<R> compact(const char *label, Value v, Gate gate = nullptr) {
        return {label, false, Layout::kCompact, gate, nullptr, v};
    }
    // Levels 1 to 3 only, so level 0 stays the shortest form and level 4 can show the same field
    // through a separate detailed row without doubling it.
    static constexpr Row<R> mid_levels(const char *label, Value v, Gate gate = nullptr) {
        return {label, false, Layout::kMidLevels, gate, nullptr, v};
    }
    // Always in detailed; in compact only when `when` holds, with the label when `with_label`.
    static constexpr Row<R> compact_if(const char *label, Gate when, Value v, bool with_label) {
        // The condition goes into compact_gate, not gate, so it does not hold back the detailed
        // row. The value writer therefore also runs for absent values at level 4 and up: a row
        // gated on a non-null pointer in compact text hands a null on in detailed text.
        return {label, with_label, Layout::kBoth, nullptr, when, v};
    }
    // No item is started, so the value writer supplies its own commas, brackets or nested items.
    // Text written this way sits directly behind the previous value.
    static constexpr Row<R> raw(Value v, Gate gate = nullptr, Layout layout = Layout::kBoth) {
        return {nullptr, false, layout, gate, nullptr, v};
    }
};

// Runs one table over one record. The array is taken by reference so that its length N comes from
// its type and cannot drift from the table when rows are added.
template <class R, size_t N>
void walk(Text &t, int indent, const R *rec, const Row<R> (&rows)[N]) {
    const bool detailed = t.detailed();
    for (const Row<R> &row : rows) {
        // Checked before each row, so a full buffer ends the walk early and the remaining
        // accessors and value writers are not run.
        if (t.out.left() == 0) {
            return;
        }
        // At level 2, kBoth, kCompact and kMidLevels rows are placed; at level 0, kBoth and
        // kCompact; at level 5, kBoth and kDetailed.
        const bool placed = row.layout == Layout::kBoth || (row.layout == Layout::kDetailed && detailed) ||
                            (row.layout == Layout::kCompact && !detailed) ||
                            (row.layout == Layout::kMidLevels && t.level >= 1 && t.level <= 3);
        // Both gates are tested before the label goes out. Testing them later would leave a label
        // in the text with no value behind it.
        if (!placed || (row.gate != nullptr && !row.gate(rec)) ||
            (!detailed && row.compact_gate != nullptr && !row.compact_gate(rec))) {
            continue;
        }
        if (row.label != nullptr) {
            t.item(indent, row.label, row.label_in_compact);
        }
        row.value(t, rec);
    }
}

// ---- value writers and gates over an accessor ------------------------------------------------

template <class R, auto Get>
void put_u(Text &t, const R *r) {
    // The cast makes the argument match %u whatever integer type the accessor returns; a bool
    // comes out as 0 or 1. Only the low 32 bits survive, so a wider field needs a different
    // writer.
    t.out.put("%u", static_cast<unsigned>(Get(r)));
}
template <class R, auto Get>
void put_d(Text &t, const R *r) {
    // For fields that can be negative, such as a change of priority, and for booleans, which print
    // as 0 or 1.
    t.out.put("%d", static_cast<int>(Get(r)));
}
template <class R, auto Get>
void put_x(Text &t, const R *r) {
    // The # flag adds 0x to nonzero values only: 16 prints as 0x10, but 0 prints as a plain 0.
    t.out.put("%#x", static_cast<unsigned>(Get(r)));
}
template <class R, auto Get, auto Fmt>
void with(Text &t, const R *r) {
    // Joins an accessor to a formatter that takes just the value behind buffer and size.
    // Formatters that need further arguments, such as a level, get a small writer of their own
    // instead.
    t.out.call(Fmt, Get(r));
}
template <class R, auto Get, auto None>
bool differs(const R *r) {
    // None is the field's "not set" value and differs by field. Labels need a sentinel because 0
    // is a real MPLS label (explicit null), whereas flags and interface handles are compared with
    // 0.
    return Get(r) != None;
}
template <class R, auto Get>
bool present(const R *r) {
    // For accessors that return a pointer, where null means the field is absent.
    return Get(r) != nullptr;
}
// The length of a byte field (the accessors hand bytes out through the record's own area).
template <class R, auto Get>
void put_size(Text &t, const R *r) {
    // The accessor insists on a place for the data pointer, but only the length is printed, so the
    // bytes themselves stay out of the text. %zu needs a real size_t, so Get has to return exactly
    // that type.
    const uint8_t *data = nullptr;
    t.out.put("%zu", Get(const_cast<R *>(r), &data));
}

// Pooled text: "NULL" for a null record, else the writer's text in a buffer of the ring.
template <class R>
const char *pooled(size_t (*writer)(char *, size_t, uint32_t, const R *), uint32_t level, const R *rec,
                   Ring ring) {
    // Answers with a constant string before a buffer is taken, so null records do not use up ring
    // entries and the writer is not reached.
    if (rec == nullptr) {
        return "NULL";
    }
    size_t size = 0;
    // The text lives in a ring buffer and not in memory the caller owns, so it must not be freed,
    // and it should be used or copied before later calls can take the same buffer again.
    char *buf = fib::fmt::take_buffer(ring, level, &size);
    // Gives a valid empty string even if the writer adds nothing. The writer's count is dropped
    // because the caller gets only the text.
    buf[0] = '\0';
    writer(buf, size, level, rec);
    return buf;
}

// ---- decoded route ---------------------------------------------------------------------------

using RR = Rows<fudr>;

// Gate on the route type. Type 0 routes show table and prefix, type 1 the p2mp fields and type 2
// the TE interface; another type shows none of these specific rows except through the ungated
// detailed ones.
template <uint32_t Type>
bool type_is(const fudr *r) {
    return fib_upd_msg_decode_route_get_route_type(r) == Type;
}
// This gate and type0_without_table split type 0 routes in two, so compact text names the table
// through exactly one of them: the table object when it is known, the bare id otherwise.
bool type0_with_table(const fudr *r) {
    return type_is<0>(r) && fib_upd_msg_decode_route_get_table(r) != nullptr;
}
bool type0_without_table(const fudr *r) {
    return type_is<0>(r) && fib_upd_msg_decode_route_get_table(r) == nullptr;
}
// fib_fmt_table takes a leading argument and the level besides the table, so the generic
// accessor-and-formatter writer does not fit here.
void route_table(Text &t, const fudr *r) {
    t.out.call(fib_fmt_table, 0u, t.level, fib_upd_msg_decode_route_get_table(r));
}
// Keeps the low eight bits only. Gate and value both read through this function, so flags2 of
// 0x100 counts as 0 and adds nothing to compact text, while 0x103 is shown as 0x03.
uint32_t route_flags2_low(const fudr *r) { return fib_upd_msg_decode_route_get_flags2(r) & 0xffu; }
// Fixes the return type at size_t, which put_size relies on for its %zu.
size_t route_plat_data(fudr *r, const uint8_t **data) {
    return fib_upd_msg_decode_route_get_p2mp_plat_data(r, data);
}

// "[D,S,P]": deleted, saved (summary bit 5), summary bit 6; nothing when none holds.
void route_marks(Text &t, const fudr *r) {
    // Three slots match the three tests below, so n cannot pass the end. A deleted route with bit
    // 6 set but not saved gives "[D,P]".
    const char *marks[3];
    int n = 0;
    if (fib_upd_msg_decode_route_is_delete(r)) {
        marks[n++] = "D";
    }
    if ((r->summary >> FUDR_SUM_SAVED) & 1u) {
        marks[n++] = "S";
    }
    if ((r->summary >> FUDR_SUM_MARK_P) & 1u) {
        marks[n++] = "P";
    }
    // Without this return an unmarked route would carry an empty "[]". The row is raw, so the
    // marks follow the previous value with no separator.
    if (n == 0) {
        return;
    }
    t.out.text("[");
    for (int i = 0; i < n; i++) {
        t.out.put("%s%s", i > 0 ? "," : "", marks[i]);
    }
    t.out.text("]");
}

// Pastes a field name onto the accessor prefix, giving a function name that can serve as a
// template argument. It is undefined again right after the table.
#define FUDR_GET(name) fib_upd_msg_decode_route_get_##name

// For a type 0 route with a known table, level 0 gives the table and prefix, and level 2 adds
// route_source between them. At level 4 route_source comes from the detailed row near the top, and
// the detailed tableid row adds the id behind the table, so each field appears once at every
// level. A new field normally needs one row here; make it compact_if when its unset value would
// only clutter compact text.
constexpr Row<fudr> kRouteRows[] = {
    RR::compact_if("route_type", differs<fudr, FUDR_GET(route_type), 0u>,
                   with<fudr, FUDR_GET(route_type), fib_fmt_upd_msg_route_type>, false),
    RR::detailed("route_source", with<fudr, FUDR_GET(route_source), fib_fmt_route_source>),
    RR::detailed("label_source", with<fudr, FUDR_GET(label_source), fib_fmt_route_source>),
    RR::always("mpls_te_ifh", with<fudr, FUDR_GET(mpls_te_ifh), fib_fmt_ifh_and_name>, type_is<2>),
    RR::always("p2mp_type", with<fudr, FUDR_GET(p2mp_type), fib_fmt_upd_msg_route_mpls_p2mp_type>,
               type_is<1>),
    RR::always("table", route_table, type0_with_table),
    RR::always("tableid", with<fudr, FUDR_GET(tableid), fib_fmt_tableid>, type0_without_table),
    RR::detailed("tableid", with<fudr, FUDR_GET(tableid), fib_fmt_tableid>, type0_with_table),
    RR::mid_levels("route_source", with<fudr, FUDR_GET(route_source), fib_fmt_route_source>, type_is<0>),
    RR::always("prefix", with<fudr, FUDR_GET(prefix), fib_fmt_prefix>, type_is<0>),
    RR::raw(route_marks),
    RR::compact_if("local_label", differs<fudr, FUDR_GET(local_label), FIB_UPD_MSG_LABEL_NONE>,
                   with<fudr, FUDR_GET(local_label), fib_fmt_mpls_label>, true),
    RR::compact_if("context_local_label",
                   differs<fudr, FUDR_GET(context_local_label), FIB_UPD_MSG_LABEL_NONE>,
                   with<fudr, FUDR_GET(context_local_label), fib_fmt_mpls_label>, true),
    RR::detailed("priority_change", put_d<fudr, FUDR_GET(priority_change)>),
    RR::detailed("timestamp", with<fudr, FUDR_GET(timestamp), fib_fmt_time_nsec>),
    RR::detailed("priority", put_u<fudr, FUDR_GET(priority)>),
    RR::detailed("version", with<fudr, FUDR_GET(version), fib_fmt_route_version>),
    RR::compact_if("li_type", differs<fudr, FUDR_GET(li_type), 0u>,
                   with<fudr, FUDR_GET(li_type), fib_fmt_mpls_upd_li_type>, true),
    RR::compact_if("flags", differs<fudr, FUDR_GET(flags), 0u>,
                   with<fudr, FUDR_GET(flags), fib_fmt_route_update_flags_bitmask>, true),
    RR::compact_if("flags2", differs<fudr, route_flags2_low, 0u>,
                   with<fudr, route_flags2_low, fib_fmt_update_route_flag2_bitmask>, true),
    RR::compact_if("flags_extn", differs<fudr, FUDR_GET(flags_extn), 0u>,
                   with<fudr, FUDR_GET(flags_extn), fib_fmt_route_update_extn_flags_bitmask>, true),
    RR::compact_if("prefix_encap_id", differs<fudr, FUDR_GET(prefix_encap_id), FIB_UPD_MSG_ENCAP_ID_NONE>,
                   with<fudr, FUDR_GET(prefix_encap_id), fib_fmt_encap_id>, true),
    RR::compact_if("iid_type", differs<fudr, FUDR_GET(iid_type), 0u>,
                   with<fudr, FUDR_GET(iid_type), fib_fmt_iid_type>, true),
    RR::detailed("attribute_id", put_u<fudr, FUDR_GET(attribute_id)>),
    RR::detailed("traffic_index", put_u<fudr, FUDR_GET(traffic_index)>),
    RR::detailed("qppb", put_u<fudr, FUDR_GET(qppb)>),
    RR::detailed("flow_tag", put_u<fudr, FUDR_GET(flow_tag)>),
    RR::detailed("round_robin_disable", put_d<fudr, FUDR_GET(round_robin_disable)>),
    RR::detailed("mpls_upd_flags", put_x<fudr, FUDR_GET(mpls_upd_flags)>),
    RR::detailed("mpls_te_ifh", with<fudr, FUDR_GET(mpls_te_ifh), fib_fmt_ifh_and_name>),
    RR::detailed("forward_class", with<fudr, FUDR_GET(forward_class), fib_fmt_route_forward_class>),
    RR::detailed("is_for_external_reach_lc", put_d<fudr, FUDR_GET(is_for_external_reach_lc)>),
    // P2MP routes.
    RR::detailed("p2mp_type", with<fudr, FUDR_GET(p2mp_type), fib_fmt_upd_msg_route_mpls_p2mp_type>,
                 type_is<1>),
    RR::detailed("p2mp_tableid", with<fudr, FUDR_GET(p2mp_tableid), fib_fmt_tableid>, type_is<1>),
    RR::detailed("p2mp_flags", with<fudr, FUDR_GET(p2mp_flags), fib_fmt_mpls_p2mp_flags_bitmask>, type_is<1>),
    RR::detailed("p2mp_lsm_id", put_u<fudr, FUDR_GET(p2mp_lsm_id)>, type_is<1>),
    RR::detailed("p2mp_v4_tableid", with<fudr, FUDR_GET(p2mp_v4_tableid), fib_fmt_tableid>, type_is<1>),
    RR::detailed("p2mp_v6_tableid", with<fudr, FUDR_GET(p2mp_v6_tableid), fib_fmt_tableid>, type_is<1>),
    RR::detailed("p2mp_tun_id", put_u<fudr, FUDR_GET(p2mp_tun_id)>, type_is<1>),
    RR::detailed("p2mp_rpf_id", put_u<fudr, FUDR_GET(p2mp_rpf_id)>, type_is<1>),
    RR::detailed("p2mp_lspvif_ifh", with<fudr, FUDR_GET(p2mp_lspvif_ifh), fib_fmt_ifh_and_name>, type_is<1>),
    RR::detailed("p2mp_plat_data size", put_size<fudr, route_plat_data>, type_is<1>),
    RR::detailed("p2mp_vpls_bridge_id", put_u<fudr, FUDR_GET(p2mp_vpls_bridge_id)>, type_is<1>),
    RR::detailed("p2mp_vpls_shg_id", put_u<fudr, FUDR_GET(p2mp_vpls_shg_id)>, type_is<1>),
    RR::detailed("p2mp_vpls_ifh", with<fudr, FUDR_GET(p2mp_vpls_ifh), fib_fmt_ifh_and_name>, type_is<1>),
    RR::detailed("p2mp_vpls_xc_id", put_u<fudr, FUDR_GET(p2mp_vpls_xc_id)>, type_is<1>),
    RR::detailed("p2mp_encap_id", put_u<fudr, FUDR_GET(p2mp_encap_id)>, type_is<1>),
    RR::detailed("p2mp_disp_ifh", with<fudr, FUDR_GET(p2mp_disp_ifh), fib_fmt_ifh_and_name>, type_is<1>),
};

#undef FUDR_GET

// ---- decoded path ----------------------------------------------------------------------------

using RP = Rows<fudp>;
// Same pasting scheme as for the route accessors, for the path table and undefined after it.
#define FUDP_GET(name) fib_upd_msg_decode_path_get_##name

// An interface handle of 0 means the path has no outgoing interface. This test and its opposite
// choose between two compact openings, so exactly one of the two next_hop rows is shown.
bool path_has_ifh(const fudp *p) { return fib_upd_msg_decode_path_get_ifh(p) != 0; }
bool path_no_ifh(const fudp *p) { return !path_has_ifh(p); }
// With an interface, the next hop's table is worth compact space only when it is not the route's
// own table. The route is found through the path record, so the path must still belong to its
// decoded route when it is written.
bool path_own_table(const fudp *p) {
    return path_has_ifh(p) && fib_upd_msg_decode_path_get_next_hop_tableid(p) !=
                                  fib_upd_msg_decode_route_get_tableid(fib_upd_msg_decode_path_get_route(p));
}
// Reads the stack only for its length. The label rows, their gates and the flag writer all count
// through here, so they agree on how many labels there are.
uint8_t label_count(const fudp *p) {
    const uint32_t *labels = nullptr;
    return fib_upd_msg_decode_path_get_output_label_stack(p, &labels);
}
// Together with more_labels this picks the singular or plural label name. With no labels neither
// holds, and the text has no label item at all.
bool one_label(const fudp *p) { return label_count(p) == 1; }
bool more_labels(const fudp *p) { return label_count(p) > 1; }
bool any_label(const fudp *p) { return label_count(p) > 0; }
// Separates labels by blanks with none in front: a stack of 16000 and 16001 gives the two
// formatted labels with one space between them.
void path_labels(Text &t, const fudp *p) {
    const uint32_t *labels = nullptr;
    const uint8_t n = fib_upd_msg_decode_path_get_output_label_stack(p, &labels);
    for (uint8_t i = 0; i < n; i++) {
        if (i > 0) {
            t.out.text(" ");
        }
        t.out.call(fib_fmt_mpls_label, labels[i]);
    }
}
// The flags are lined up with the labels, so the label count drives the loop and not the flag
// count. Three labels with the single flag word 1 print as "0x1 0 0"; flag words beyond the last
// label are not printed.
void path_label_flags(Text &t, const fudp *p) {
    const uint32_t *flags = nullptr;
    const uint8_t n = fib_upd_msg_decode_path_get_output_label_flags(p, &flags);
    const uint8_t labels = label_count(p);
    for (uint8_t i = 0; i < labels; i++) {
        // The index test comes first, so the flag array is read only within its own length, and a
        // missing array counts as zeros.
        t.out.put(i > 0 ? " %#x" : "%#x", i < n && flags != nullptr ? flags[i] : 0u);
    }
}
// Either part is enough to show the item: a class of 0 that is marked as default still carries
// information and prints as "0(dflt)". The gate holds in both layouts, so detailed text also omits
// a class that was not set.
bool forward_class_set(const fudp *p) {
    uint8_t cls = 0;
    uint32_t dflt = 0;
    fib_upd_msg_decode_path_get_forwarding_class(p, &cls, &dflt);
    return cls != 0 || dflt != 0;
}
void forward_class(Text &t, const fudp *p) {
    uint8_t cls = 0;
    uint32_t dflt = 0;
    fib_upd_msg_decode_path_get_forwarding_class(p, &cls, &dflt);
    t.out.put("%u%s", unsigned{cls}, dflt != 0 ? "(dflt)" : "");
}
// Compact, path without interface: the via label and the via SID right behind the next hop.
void path_via(Text &t, const fudp *p) {
    // The row is raw, so both parts write their own leading comma and stay attached to the next
    // hop they qualify.
    const uint32_t via = fib_upd_msg_decode_path_get_via_label(p);
    if (via != FIB_UPD_MSG_LABEL_NONE) {
        t.out.put(",via-label %u", via);
    }
    if (const uint8_t *sid = fib_upd_msg_decode_path_get_via_srv6_sid(p); sid != nullptr) {
        // Starts out empty, so text is a valid string even if the conversion writes nothing.
        // INET6_ADDRSTRLEN has room for the longest IPv6 text and its terminator.
        char text[INET6_ADDRSTRLEN] = "";
        zu_inet_ntop(AF_INET6, sid, text, sizeof text);
        t.out.put(",via-srv6-sid %s", text);
    }
}
// The level is passed on because the called writer sets up its own Text and lays out its items
// itself.
void path_nnh(Text &t, const fudp *p) { t.out.call(fib_fmt_upd_msg_decode_path_nnh, t.level, p); }
bool has_sids(const fudp *p) { return fib_upd_msg_decode_path_has_srv6_sid_stack(p); }
void sid_stack(Text &t, const fudp *p) {
    const uint8_t *sids = nullptr;
    const uint8_t n = fib_upd_msg_decode_path_get_srv6_sid_stack(p, &sids);
    // The SID writer takes raw buffer arguments, so the room check that the other rows get from
    // the cursor is done by hand. A stack with a count but no bytes is skipped as well.
    if (n > 0 && sids != nullptr && t.out.left() > 0) {
        t.out.add(fib_fmt_srv6_sid_stack(t.out.cur(), static_cast<uint32_t>(t.out.left()), sids, n));
    }
}
// Detailed text reaches this without the presence gate, so the pointer passed on may be null
// there.
void via_sid(Text &t, const fudp *p) {
    if (t.out.left() > 0) {
        t.out.add(fib_fmt_srv6_sid(t.out.cur(), static_cast<uint32_t>(t.out.left()),
                                   fib_upd_msg_decode_path_get_via_srv6_sid(p)));
    }
}
uint32_t pq_flags(const fudp *p) { return fib_upd_msg_decode_path_get_li_pq_flags(p); }
uint32_t tunnel_id(const fudp *p) { return fib_upd_msg_decode_path_get_tunnel_id(p); }
uint32_t recursion_len(const fudp *p) { return fib_upd_msg_decode_path_get_recursion_len(p); }

// Locale items, indent 6, no label in compact.
using RL = Rows<fib_upd_msg_p2mp_locale_ptr>;
#define LOCALE_GET(name) fib_upd_msg_decode_p2mp_locale_get_##name
// Shared by the general locale and the per-TOS locales, so both print alike. The rows are not
// gated, so an unset handle or id appears as its zero value.
constexpr Row<fib_upd_msg_p2mp_locale_ptr> kLocaleRows[] = {
    RL::always("intf_fapid", put_x<fib_upd_msg_p2mp_locale_ptr, LOCALE_GET(intf_fapid)>),
    RL::always("backup_intf_fapid", put_x<fib_upd_msg_p2mp_locale_ptr, LOCALE_GET(backup_intf_fapid)>),
    RL::always("intf_member_ifh",
               with<fib_upd_msg_p2mp_locale_ptr, LOCALE_GET(intf_member_ifh), fib_fmt_ifh_and_name>),
    RL::always("backup_intf_member_ifh",
               with<fib_upd_msg_p2mp_locale_ptr, LOCALE_GET(backup_intf_member_ifh), fib_fmt_ifh_and_name>),
};
#undef LOCALE_GET

// The accessors hand the locales out through the path record, which they update in place.
void p2mp_locale(Text &t, const fudp *p) {
    // The heading stands behind the rule that the row's label has already written. The locale's
    // fields then follow in the same Text, two columns deeper than the path's own items.
    t.out.text("p2mp locale\n");
    walk(t, 6, fib_upd_msg_decode_path_get_p2mp_locale(const_cast<fudp *>(p)), kLocaleRows);
}
void tos_locales(Text &t, const fudp *p) {
    // Slots are tried in order, and the printed number is the slot number. With only slots 0 and 2
    // filled the headings read "TOS 0" and "TOS 2".
    for (uint32_t i = 0; i < FIB_UPD_MSG_MAX_TOS_LOCALES; i++) {
        const fib_upd_msg_p2mp_locale_ptr *loc =
            fib_upd_msg_decode_path_get_p2mp_tos_locale(const_cast<fudp *>(p), i);
        if (loc == nullptr) {
            continue;
        }
        // The table row is raw, so each locale that exists draws its own rule here. A labelled row
        // would draw one rule even when no TOS locale is present.
        t.item(4, kRule, true);
        t.out.put("p2mp TOS %u locale\n", i);
        walk(t, 6, loc, kLocaleRows);
    }
}

// The compact form has two openings. Without an interface it gives next hop, its table and any via
// label or via SID; with one it gives interface name, next hop, and the table only when it is not
// the route's. Detailed text uses separate ungated rows for the same fields. The gates must stay
// complementary, or a path would show its next hop twice or not at all.
constexpr Row<fudp> kPathRows[] = {
    RP::compact("next_hop", with<fudp, FUDP_GET(next_hop), fib_fmt_prefix_addr>, path_no_ifh),
    RP::compact("next_hop_tableid", with<fudp, FUDP_GET(next_hop_tableid), fib_fmt_tableid>, path_no_ifh),
    RP::raw(path_via, path_no_ifh, Layout::kCompact),
    RP::compact("ifh", with<fudp, FUDP_GET(ifh), fib_fmt_ifh_name>, path_has_ifh),
    RP::compact("next_hop", with<fudp, FUDP_GET(next_hop), fib_fmt_prefix_addr>, path_has_ifh),
    RP::compact("next_hop_tableid", with<fudp, FUDP_GET(next_hop_tableid), fib_fmt_tableid>, path_own_table),
    RP::detailed("path_index", put_u<fudp, FUDP_GET(path_index)>),
    RP::detailed("backup_path_index", put_u<fudp, FUDP_GET(backup_path_index)>),
    RP::detailed("ifh", with<fudp, FUDP_GET(ifh), fib_fmt_ifh_and_name>),
    RP::detailed("next_hop", with<fudp, FUDP_GET(next_hop), fib_fmt_prefix_addr>),
    RP::detailed("next_hop_tableid", with<fudp, FUDP_GET(next_hop_tableid), fib_fmt_tableid>),
    RP::labeled("ForwardClass", forward_class, forward_class_set),
    RP::compact_if("p_node_addr", present<fudp, FUDP_GET(p_node_addr)>,
                   with<fudp, FUDP_GET(p_node_addr), fib_fmt_prefix_addr>, true),
    RP::compact_if("q_node_addr", present<fudp, FUDP_GET(q_node_addr)>,
                   with<fudp, FUDP_GET(q_node_addr), fib_fmt_prefix_addr>, true),
    RP::compact_if("subs_ifh", differs<fudp, FUDP_GET(subs_ifh), 0u>,
                   with<fudp, FUDP_GET(subs_ifh), fib_fmt_ifh_and_name>, true),
    RP::compact_if("parent_ifh", differs<fudp, FUDP_GET(parent_ifh), 0u>,
                   with<fudp, FUDP_GET(parent_ifh), fib_fmt_ifh_and_name>, true),
    RP::compact_if("l2_subs_xc_id", differs<fudp, FUDP_GET(l2_subs_xc_id), 0u>,
                   put_u<fudp, FUDP_GET(l2_subs_xc_id)>, true),
    RP::compact_if("encap_id", differs<fudp, FUDP_GET(encap_id), FIB_UPD_MSG_ENCAP_ID_NONE>,
                   with<fudp, FUDP_GET(encap_id), fib_fmt_encap_id>, true),
    RP::compact_if("nhid", differs<fudp, FUDP_GET(nhid), 0u>, with<fudp, FUDP_GET(nhid), fib_fmt_nhid>, true),
    RP::compact_if("flags", differs<fudp, FUDP_GET(flags), 0u>,
                   with<fudp, FUDP_GET(flags), fib_fmt_update_path_flags_t_bitmask>, true),
    RP::detailed("#labels", put_u<fudp, label_count>),
    RP::labeled("label", path_labels, one_label),
    RP::labeled("labels", path_labels, more_labels),
    RP::detailed("label flags", path_label_flags, any_label),
    RP::raw(path_nnh),
    RP::compact_if("srv6_end_oper", differs<fudp, FUDP_GET(srv6_end_oper), 0u>,
                   with<fudp, FUDP_GET(srv6_end_oper), fib_fmt_srv6_end_oper>, false),
    RP::compact_if("srv6_local_sid_fmt", differs<fudp, FUDP_GET(srv6_local_sid_fmt), 0u>,
                   put_u<fudp, FUDP_GET(srv6_local_sid_fmt)>, false),
    RP::compact_if("srv6_transit_oper", differs<fudp, FUDP_GET(srv6_transit_oper), 0u>,
                   with<fudp, FUDP_GET(srv6_transit_oper), fib_fmt_srv6_transit_oper>, false),
    RP::compact_if("srv6_sid_fmt", differs<fudp, FUDP_GET(srv6_sid_fmt), 0u>,
                   put_u<fudp, FUDP_GET(srv6_sid_fmt)>, false),
    RP::always("", sid_stack, has_sids),
    RP::compact_if("via_srv6_sid", present<fudp, FUDP_GET(via_srv6_sid)>, via_sid, false),
    RP::compact_if("srv6_flags", differs<fudp, FUDP_GET(srv6_flags), 0u>, put_x<fudp, FUDP_GET(srv6_flags)>,
                   false),
    RP::detailed("vpws_ac_ifh", with<fudp, FUDP_GET(vpws_ac_ifh), fib_fmt_ifh_name>),
    RP::detailed("weight", put_u<fudp, FUDP_GET(weight)>),
    RP::detailed("recursion_len", put_u<fudp, recursion_len>),
    RP::detailed("intf_list", put_u<fudp, FUDP_GET(intf_list)>),
    RP::detailed("tunnel_id", put_u<fudp, tunnel_id>),
    RP::detailed("tunnel_class", put_u<fudp, FUDP_GET(tunnel_class)>),
    RP::detailed("li_app_id", put_u<fudp, FUDP_GET(li_app_id)>),
    RP::detailed("li_tun_ifh", with<fudp, FUDP_GET(li_tun_ifh), fib_fmt_ifh_and_name>),
    RP::detailed("li_tun_weight", put_u<fudp, FUDP_GET(li_tun_weight)>),
    RP::detailed("li_merge_point_label", with<fudp, FUDP_GET(li_merge_point_label), fib_fmt_mpls_label>),
    RP::detailed("li_backup_ifh", with<fudp, FUDP_GET(li_backup_ifh), fib_fmt_ifh_and_name>),
    RP::detailed("li_parent_ifh", with<fudp, FUDP_GET(li_parent_ifh), fib_fmt_ifh_and_name>),
    RP::detailed("li_backup_next_hop", with<fudp, FUDP_GET(li_backup_next_hop), fib_fmt_prefix_addr>),
    RP::detailed("li_backup_local_label", with<fudp, FUDP_GET(li_backup_local_label), fib_fmt_mpls_label>),
    RP::detailed("li_pw_bridge_id", put_u<fudp, FUDP_GET(li_pw_bridge_id)>),
    RP::detailed("li_pw_shg_id", put_u<fudp, FUDP_GET(li_pw_shg_id)>),
    RP::detailed("li_pw_xc_id", put_u<fudp, FUDP_GET(li_pw_xc_id)>),
    RP::detailed("li_flags_extn", put_x<fudp, FUDP_GET(li_flags_extn)>),
    RP::detailed("li_subs_tableid", with<fudp, FUDP_GET(li_subs_tableid), fib_fmt_tableid>),
    RP::detailed("li_pwhe_ifh", with<fudp, FUDP_GET(li_pwhe_ifh), fib_fmt_ifh_and_name>),
    RP::detailed("li_pwhe_cw", put_u<fudp, FUDP_GET(li_pwhe_cw)>),
    RP::detailed("li_pwhe_vc_type", put_u<fudp, FUDP_GET(li_pwhe_vc_type)>),
    RP::detailed("li_pq_flags", put_x<fudp, pq_flags>),
    RP::detailed("li_mcast_id", put_u<fudp, FUDP_GET(li_mcast_id)>),
    RP::detailed(kRule, p2mp_locale),
    RP::raw(tos_locales, nullptr, Layout::kDetailed),
};

#undef FUDP_GET

// ---- the other records -----------------------------------------------------------------------

using RN = Rows<fib_upd_msg_decode_lbl_nbr_st>;
// Both labels are kept in compact text, since a neighbour is printed inside the route's brackets,
// where position alone would not tell its fields from those of a path.
constexpr Row<fib_upd_msg_decode_lbl_nbr_st> kLblNbrRows[] = {
    RN::labeled(
        "address",
        with<fib_upd_msg_decode_lbl_nbr_st, fib_upd_msg_decode_lbl_nbr_get_address, fib_fmt_prefix_addr>),
    RN::labeled("tableid",
                with<fib_upd_msg_decode_lbl_nbr_st, fib_upd_msg_decode_lbl_nbr_get_tableid, fib_fmt_tableid>),
};

using NhidRec = fib_upd_msg_decode_nhid_st;
using RH = Rows<NhidRec>;
#define NHID_GET(name) fib_upd_msg_decode_nhid_get_##name
// The record argument is unused; it is there because table rows need this signature.
void deleted_mark(Text &t, const NhidRec *) { t.out.text("[D]"); }
bool nhid_deleted(const NhidRec *r) { return fib_upd_msg_decode_nhid_get_is_delete(r); }
// Deletion has two shapes: a "[D]" directly behind the id in compact text, and an is_delete item
// of 0 or 1 at the end of detailed text. Other fields keep one order in both.
constexpr Row<NhidRec> kNhidRows[] = {
    RH::labeled("nhid", with<NhidRec, NHID_GET(nhid), fib_fmt_nhid>),
    RH::raw(deleted_mark, nhid_deleted, Layout::kCompact),
    RH::always("app", with<NhidRec, NHID_GET(app), fib_fmt_nhid_app>),
    RH::always("ifh", with<NhidRec, NHID_GET(ifh), fib_fmt_ifh_and_name>),
    RH::always("next_hop", with<NhidRec, NHID_GET(next_hop), fib_fmt_prefix_addr>),
    RH::always("tableid", with<NhidRec, NHID_GET(tableid), fib_fmt_tableid>),
    RH::always("proto", with<NhidRec, NHID_GET(proto), fib_fmt_protocol>),
    RH::always("version", with<NhidRec, NHID_GET(version), fib_fmt_route_version>),
    RH::compact_if("encap_id", differs<NhidRec, NHID_GET(encap_id), FIB_UPD_MSG_ENCAP_ID_NONE>,
                   with<NhidRec, NHID_GET(encap_id), fib_fmt_encap_id>, true),
    RH::detailed("is_delete", put_u<NhidRec, NHID_GET(is_delete)>),
};
#undef NHID_GET

using AttrRec = fib_upd_msg_decode_attribute_st;
// The payload is shown by its length only, at every level, so its content does not reach the text.
constexpr Row<AttrRec> kAttributeRows[] = {
    Rows<AttrRec>::always("id", put_u<AttrRec, fib_upd_msg_decode_attribute_get_id>),
    Rows<AttrRec>::labeled("data size", put_size<AttrRec, fib_upd_msg_decode_attribute_get_data>),
};

using OpaqueRec = fib_upd_msg_decode_opaque_st;
// Key and data are both reduced to their lengths. Their labels stay in compact text, since two
// bare numbers would be easy to mix up.
constexpr Row<OpaqueRec> kOpaqueRows[] = {
    Rows<OpaqueRec>::always("type", put_u<OpaqueRec, fib_upd_msg_decode_opaque_get_type>),
    Rows<OpaqueRec>::always("oper_type", put_u<OpaqueRec, fib_upd_msg_decode_opaque_get_oper_type>),
    Rows<OpaqueRec>::labeled("key size", put_size<OpaqueRec, fib_upd_msg_decode_opaque_get_key>),
    Rows<OpaqueRec>::labeled("data size", put_size<OpaqueRec, fib_upd_msg_decode_opaque_get_data>),
};

using VerifyRec = fib_upd_msg_decode_route_label_verify_st;
constexpr Row<VerifyRec> kVerifyRows[] = {
    Rows<VerifyRec>::always("scan_id", put_u<VerifyRec, fib_upd_msg_decode_route_label_verify_get_scan_id>),
    Rows<VerifyRec>::always("entry_count",
                            put_u<VerifyRec, fib_upd_msg_decode_route_label_verify_get_entry_count>),
    Rows<VerifyRec>::always(
        "tableid", with<VerifyRec, fib_upd_msg_decode_route_label_verify_get_tableid, fib_fmt_tableid>),
    Rows<VerifyRec>::labeled("data size",
                             put_size<VerifyRec, fib_upd_msg_decode_route_label_verify_get_data>),
};

using RcmdRec = fib_upd_msg_decode_rcmd_st;
constexpr Row<RcmdRec> kRcmdRows[] = {
    Rows<RcmdRec>::labeled("data size", put_size<RcmdRec, fib_upd_msg_decode_rcmd_get_data>),
};

using ElemRec = fib_upd_msg_intf_list_elem_ptr;
// Compact text gives the interface name alone, detailed text the handle as well. Both formatters
// must have the same signature, because the conditional expression yields a single function
// pointer type.
template <auto Get>
void elem_ifh(Text &t, const ElemRec *e) {
    t.out.call(t.detailed() ? fib_fmt_ifh_and_name : fib_fmt_ifh_name, Get(e));
}
constexpr Row<ElemRec> kElemRows[] = {
    Rows<ElemRec>::labeled("l3_ifh", elem_ifh<fib_upd_msg_decode_intf_list_elem_get_l3_ifh>),
    Rows<ElemRec>::labeled("l2_ifh", elem_ifh<fib_upd_msg_decode_intf_list_elem_get_l2_ifh>),
};

using ListRec = fib_upd_msg_decode_intf_list_st;
bool list_deleted(const ListRec *r) { return fib_upd_msg_decode_intf_list_get_is_delete(r); }
void list_deleted_mark(Text &t, const ListRec *) { t.out.text("[D]"); }
// The element accessor takes a non-const list while the writers hold a const one. Keeping the cast
// here lets both list writers share it.
fib_upd_msg_intf_list_elem_ptr *list_elem(const ListRec *r, uint32_t i) {
    return fib_upd_msg_decode_intf_list_get_elem(const_cast<ListRec *>(r), i);
}
// An empty list gives ",#elems=0", one element ",#elems=1[a]", and two ",#elems=2[{a},{b}]". The
// comma is written by hand because the row is raw.
void list_elems_compact(Text &t, const ListRec *r) {
    const uint32_t n = fib_upd_msg_decode_intf_list_get_elem_count(r);
    t.out.put(",#elems=%u", n);
    if (n == 0) {
        return;
    }
    t.out.text("[");
    for (uint32_t i = 0; i < n; i++) {
        // Braces are needed only to keep several elements apart. A missing element is not skipped
        // here: its writer puts "NULL" in its place, so the positions still match the indexes.
        if (n > 1) {
            t.out.text(i > 0 ? ",{" : "{");
        }
        t.out.call(fib_fmt_upd_msg_decode_intf_list_elem, t.level, list_elem(r, i));
        if (n > 1) {
            t.out.text("}");
        }
    }
    t.out.text("]");
}
// Each element gets a rule and an index heading at the list's indent, and its own writer then
// places the fields at indent 4 beneath. An empty list adds nothing, as the elem_count row already
// shows the 0.
void list_elems_detailed(Text &t, const ListRec *r) {
    const uint32_t n = fib_upd_msg_decode_intf_list_get_elem_count(r);
    for (uint32_t i = 0; i < n; i++) {
        t.item(2, kRule, true);
        t.out.put("elem index %u\n", i);
        t.out.call(fib_fmt_upd_msg_decode_intf_list_elem, t.level, list_elem(r, i));
    }
}
// The count comes from the elements writer in compact text and from its own row in detailed text,
// so each layout shows it once.
constexpr Row<ListRec> kListRows[] = {
    Rows<ListRec>::always("list_id", put_u<ListRec, fib_upd_msg_decode_intf_list_get_list_id>),
    Rows<ListRec>::raw(list_deleted_mark, list_deleted, Layout::kCompact),
    Rows<ListRec>::raw(list_elems_compact, nullptr, Layout::kCompact),
    Rows<ListRec>::detailed("elem_count", put_u<ListRec, fib_upd_msg_decode_intf_list_get_elem_count>),
    Rows<ListRec>::detailed("is_delete", put_u<ListRec, fib_upd_msg_decode_intf_list_get_is_delete>),
    Rows<ListRec>::raw(list_elems_detailed, nullptr, Layout::kDetailed),
};

// A record's writer: "NULL" for a null record, else its rows at `indent`.
template <class R, size_t N>
size_t write_rows(char *buf, size_t size, uint32_t level, const R *rec, int indent, const Row<R> (&rows)[N]) {
    // Common body of the exported writers for records that consist of one table alone. The
    // returned count is what lets an enclosing writer move its cursor past this text, so it must
    // cover everything written here.
    Text t(buf, size, level);
    if (rec == nullptr) {
        t.out.text("NULL");
    } else {
        walk(t, indent, rec, rows);
    }
    return t.out.count();
}

// The route's paths and label neighbours.
void route_members(Text &t, const fudr *r) {
    // Runs after the route's own rows, on the same Text, so separators continue from the last
    // route item.
    const uint32_t paths = fib_upd_msg_decode_route_get_path_count(r);
    const uint32_t nbrs = fib_upd_msg_decode_route_get_lbl_nbr_count(r);
    if (t.detailed()) {
        for (uint32_t i = 0; i < paths; i++) {
            const fudp *p = fib_upd_msg_decode_route_get_path(r, i);
            // A missing path is reported and left out. The index heading keeps the original
            // number, so after a gap at 1 the headings go from 0 to 2.
            if (p == nullptr) {
                FIB_REPORT("path idx %u of %u not found", i, paths);
                continue;
            }
            t.item(2, kRule, true);
            t.out.put("path index %u\n", i);
            t.out.call(fib_fmt_upd_msg_decode_path, t.level, p);
        }
        for (uint32_t i = 0; i < nbrs; i++) {
            const fib_upd_msg_decode_lbl_nbr_st *nbr = fib_upd_msg_decode_route_get_lbl_nbr(r, i);
            if (nbr == nullptr) {
                FIB_REPORT("lbl_nbr idx %u of %u not found", i, nbrs);
                continue;
            }
            t.item(2, kRule, true);
            t.out.put("lbl_nbr index %u\n", i);
            t.out.call(fib_fmt_upd_msg_decode_lbl_nbr, t.level, nbr);
        }
        return;
    }
    // Compact: members in square brackets, each in braces when there are several.
    auto bracketed = [&t](uint32_t count, auto fetch, auto writer, const char *what) {
        // Opened before any lookup, so the brackets stay balanced even when every member turns out
        // to be missing.
        t.out.text("[");
        // Tracks the first member actually written, not index 0. With three members and the first
        // one missing the text is "[{b},{c}]"; testing i > 0 instead would start it with a stray
        // comma.
        bool first = true;
        for (uint32_t i = 0; i < count; i++) {
            const auto *m = fetch(i);
            if (m == nullptr) {
                FIB_REPORT("%s idx %u of %u not found", what, i, count);
                continue;
            }
            // The stated count decides on braces, not the number found, so two stated members with
            // one missing still give "[{a}]".
            if (count > 1) {
                t.out.text(first ? "{" : ",{");
            }
            first = false;
            t.out.call(writer, t.level, m);
            if (count > 1) {
                t.out.text("}");
            }
        }
        t.out.text("]");
    };
    // The path count is always given, so a route without paths ends in ",#paths=0" and has no
    // brackets. Label neighbours are mentioned only when there are some.
    t.out.put(",#paths=%u", paths);
    if (paths > 0) {
        bracketed(
            paths, [r](uint32_t i) { return fib_upd_msg_decode_route_get_path(r, i); },
            fib_fmt_upd_msg_decode_path, "path");
    }
    if (nbrs > 0) {
        t.out.put(",#lbl_nbrs=%u", nbrs);
        bracketed(
            nbrs, [r](uint32_t i) { return fib_upd_msg_decode_route_get_lbl_nbr(r, i); },
            fib_fmt_upd_msg_decode_lbl_nbr, "lbl_nbr");
    }
}

}  // namespace

namespace fib::updmsg {

// Gives C++ callers the pooled text under a short name, with the argument order turned round; the
// ring's limits on how long the text lasts apply here too.
const char *route_text(const fudr *r, uint32_t level) { return fib_dbg_fmt_upd_msg_decode_route(level, r); }

}  // namespace fib::updmsg

extern "C" {

// Does not use write_rows because paths and label neighbours follow the table in the same Text. A
// second Text over the remaining buffer would begin again with a first item and lose the
// separator.
FWD_EXPORT size_t fib_fmt_upd_msg_decode_route(char *buf, size_t size, uint32_t level, const fudr *rec) {
    Text t(buf, size, level);
    if (rec == nullptr) {
        t.out.text("NULL");
        return t.out.count();
    }
    walk(t, 2, rec, kRouteRows);
    // Skips the members once the buffer is full. Otherwise every path would still be looked up,
    // and missing ones reported, for text that cannot be stored.
    if (t.out.left() > 0) {
        route_members(t, rec);
    }
    return t.out.count();
}

// Indent 4 puts the fields under the "path index" heading, which the route writer places at indent
// 2.
FWD_EXPORT size_t fib_fmt_upd_msg_decode_path(char *buf, size_t size, uint32_t level, const fudp *rec) {
    return write_rows(buf, size, level, rec, 4, kPathRows);
}

FWD_EXPORT size_t fib_fmt_upd_msg_decode_path_nnh(char *buf, size_t size, uint32_t level, const fudp *rec) {
    Text t(buf, size, level);
    const uint32_t n = fib_upd_msg_decode_path_get_nnh_count(rec);
    // Callers asking for this part alone get "NULL" both for a null path and for one without
    // next-next hops, and no "#nnh" item.
    if (rec == nullptr || n == 0) {
        t.out.text("NULL");
        return t.out.count();
    }
    t.first = false;  // the next-next hops follow other items: a separator always comes first
    t.item(6, "#nnh", true);
    t.out.put("%u", n);
    // Ends at the count or when the room runs out, whichever comes first. A missing entry is
    // passed over silently, so fewer items than the "#nnh" number may follow.
    for (uint32_t i = 0; i < n && t.out.left() > 0; i++) {
        const fib_upd_msg_decode_nnh_st *nnh = fib_upd_msg_decode_path_get_nnh(rec, i);
        if (nnh == nullptr) {
            continue;
        }
        // kind tells which member holds the value, so only that one is read.
        if (nnh->kind == 1) {
            t.item(6, "nnh_addr", true);
            t.out.call(fib_fmt_prefix_addr, &nnh->addr);
        } else if (nnh->kind == 2) {
            t.item(6, "nnh_ifindex", true);
            // Written in hex: an interface index of 41 appears as 0x29.
            t.out.put("%#x", nnh->ifindex);
        } else {
            // An unrecognised kind is still shown with its number, so the entry stays visible in
            // the text and no value member is read for it.
            t.item(6, "unknown nnh type", true);
            t.out.put("%#x", nnh->kind);
        }
    }
    return t.out.count();
}

// Uses the same indent as a path, since both are nested under headings of the route.
FWD_EXPORT size_t fib_fmt_upd_msg_decode_lbl_nbr(char *buf, size_t size, uint32_t level,
                                                 const fib_upd_msg_decode_lbl_nbr_st *rec) {
    return write_rows(buf, size, level, rec, 4, kLblNbrRows);
}

FWD_EXPORT size_t fib_fmt_upd_msg_decode_nhid(char *buf, size_t size, uint32_t level,
                                              const fib_upd_msg_decode_nhid_st *rec) {
    return write_rows(buf, size, level, rec, 2, kNhidRows);
}

FWD_EXPORT size_t fib_fmt_upd_msg_decode_attribute(char *buf, size_t size, uint32_t level,
                                                   const fib_upd_msg_decode_attribute_st *rec) {
    return write_rows(buf, size, level, rec, 2, kAttributeRows);
}

FWD_EXPORT size_t fib_fmt_upd_msg_decode_intf_list(char *buf, size_t size, uint32_t level,
                                                   const fib_upd_msg_decode_intf_list_st *rec) {
    return write_rows(buf, size, level, rec, 2, kListRows);
}

// Indent 4 nests the fields under the list's "elem index" heading. A null element gives "NULL",
// which the compact list relies on.
FWD_EXPORT size_t fib_fmt_upd_msg_decode_intf_list_elem(char *buf, size_t size, uint32_t level,
                                                        const fib_upd_msg_intf_list_elem_ptr *rec) {
    return write_rows(buf, size, level, rec, 4, kElemRows);
}

FWD_EXPORT size_t fib_fmt_upd_msg_decode_opaque(char *buf, size_t size, uint32_t level,
                                                const fib_upd_msg_decode_opaque_st *rec) {
    return write_rows(buf, size, level, rec, 2, kOpaqueRows);
}

FWD_EXPORT size_t fib_fmt_upd_msg_decode_route_label_verify(
    char *buf, size_t size, uint32_t level, const fib_upd_msg_decode_route_label_verify_st *rec) {
    return write_rows(buf, size, level, rec, 2, kVerifyRows);
}

FWD_EXPORT size_t fib_fmt_upd_msg_decode_rcmd(char *buf, size_t size, uint32_t level,
                                              const fib_upd_msg_decode_rcmd_st *rec) {
    return write_rows(buf, size, level, rec, 2, kRcmdRows);
}

// A route's length varies greatly with level and path count, so the choice of buffer is left to
// the ring code, which also receives the level.
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_route(uint32_t level, const fudr *rec) {
    return pooled(fib_fmt_upd_msg_decode_route, level, rec, Ring::kByLevel);
}

FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_path(uint32_t level, const fudp *rec) {
    // Detailed text of a path has dozens of items and possibly several locale blocks, so it takes
    // a large buffer; compact text fits the small kind. The threshold must match Text::detailed().
    return pooled(fib_fmt_upd_msg_decode_path, level, rec, level >= 4 ? Ring::kLarge : Ring::kSmall);
}

// Follows the same buffer choice as the path form, because the number of next-next hops is not
// bounded here.
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_path_nnh(uint32_t level, const fudp *rec) {
    return pooled(fib_fmt_upd_msg_decode_path_nnh, level, rec, level >= 4 ? Ring::kLarge : Ring::kSmall);
}

// Two fields are short in either layout, so the small ring serves every level.
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_lbl_nbr(uint32_t level,
                                                          const fib_upd_msg_decode_lbl_nbr_st *rec) {
    return pooled(fib_fmt_upd_msg_decode_lbl_nbr, level, rec, Ring::kSmall);
}

FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_nhid(uint32_t level,
                                                       const fib_upd_msg_decode_nhid_st *rec) {
    return pooled(fib_fmt_upd_msg_decode_nhid, level, rec, Ring::kSmall);
}

FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_attribute(uint32_t level,
                                                            const fib_upd_msg_decode_attribute_st *rec) {
    return pooled(fib_fmt_upd_msg_decode_attribute, level, rec, Ring::kSmall);
}

FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_intf_list(uint32_t level,
                                                            const fib_upd_msg_decode_intf_list_st *rec) {
    return pooled(fib_fmt_upd_msg_decode_intf_list, level, rec, Ring::kSmall);
}

FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_intf_list_elem(uint32_t level,
                                                                 const fib_upd_msg_intf_list_elem_ptr *rec) {
    return pooled(fib_fmt_upd_msg_decode_intf_list_elem, level, rec, Ring::kSmall);
}

FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_opaque(uint32_t level,
                                                         const fib_upd_msg_decode_opaque_st *rec) {
    return pooled(fib_fmt_upd_msg_decode_opaque, level, rec, Ring::kSmall);
}

FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_route_label_verify(
    uint32_t level, const fib_upd_msg_decode_route_label_verify_st *rec) {
    return pooled(fib_fmt_upd_msg_decode_route_label_verify, level, rec, Ring::kSmall);
}

FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_rcmd(uint32_t level,
                                                       const fib_upd_msg_decode_rcmd_st *rec) {
    return pooled(fib_fmt_upd_msg_decode_rcmd, level, rec, Ring::kSmall);
}

// A null adjacency record gives "NULL" like every other form (the writer is not reached).
FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_adj_key(uint32_t level,
                                                          const fib_upd_msg_decode_adj_key_st *rec) {
    return pooled(fib_fmt_upd_msg_decode_adj_key, level, rec, Ring::kSmall);
}

FWD_EXPORT const char *fib_dbg_fmt_upd_msg_decode_adj_data(uint32_t level,
                                                           const fib_upd_msg_decode_adj_data_st *rec) {
    return pooled(fib_fmt_upd_msg_decode_adj_data, level, rec, Ring::kSmall);
}

}  // extern "C"
