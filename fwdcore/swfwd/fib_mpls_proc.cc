// MPLS label processing: the label infos a lookup collected on its way down a route's LDI
// chain become the label stack the packet leaves with, or a decision that the packet is not
// simply switched (MPLS RPF drop, punt, deaggregation, pseudowire-headend disposition).
//
// Every record read here lies in shared memory written by the FIB manager, and the packet's
// bytes come from the wire: counts are checked against their limits before anything is
// indexed (16 extensions, an LSPA's own count, 23 label entries, 12 scanned labels).
#include "fib_mpls_proc.h"

#include <cstring>

#include "fib_assert.h"
#include "fib_client.h"
#include "fib_db_cl.h"
#include "fib_fmt_obj.h"
#include "fib_nh.h"
#include "fib_swfwd.h"
#include "plat/pak.h"
#include "plat/sorted_array.h"
#include "swfwd/fib_mpls_stack_internal.h"
#include "swfwd/fib_swfwd_internal.h"

// Names this code in the debug lines and in the assertion below; the line number printed beside it
// is taken where the macro is used.
static char fib_path_copy[] = "fib/mpls/src/fib_mpls_sw_fwd";

namespace {

using fib::swfwd::is_type;
using fib::swfwd::kDltDrops;
using fib::swfwd::kDltPacket;

// Stands for a bad argument, a full label array and a failed recycle lookup alike. A caller can
// tell success from failure by it, but not one of these causes from another.
constexpr zerkno kBadArg = 0x4ff40200u;
constexpr zerkno kDeagNoTable = 0x4ff43c00u;
constexpr zerkno kDeagBadInput = 0x4ff43600u;
constexpr uint32_t kMaxExt = FIB_LDI_MAX_DEPTH;
constexpr uint32_t kMaxEntries = FIB_MPLS_LABEL_STACK_MAX;
constexpr uint32_t kNone = FIB_MPLS_LABEL_STACK_NONE;
constexpr uint32_t kScanMax = 12;   // labels of the packet's own stack the TE-LL count reads
constexpr uint32_t kDltEvents = 0;  // debug type "events"
// These offsets index raw records through word_at, so nothing ties them to a declared struct. They
// must change together with the layout of the records in shared memory.
constexpr size_t kPlTable = 24;     // path list: its table
constexpr size_t kPlTpIfh = 96;     // path list: pointer to its MPLS-TP interface handle
constexpr size_t kMolTable = 32;    // MPLS output list: its table
constexpr uint32_t kPwheFlowLabel = 0x08u, kPwheCtrl = 0x01u;  // flp_flags of a disposition

// "MPLS-PKT:" lines under packet; "MPLS-PKT-DROP" lines under packet and drops. Both also go
// to the platform-update failure monitor while it is active.
#define PROC_SAY_AT(dlt, level, ...)                                                                     \
    do {                                                                                                 \
        if (fib::db::debug_on(dlt)) {                                                                    \
            fib_dbgout_wrapper(dlt, FIB_PROTOCOL_MPLS, nullptr, nullptr, level, fib_path_copy, __LINE__, \
                               __VA_ARGS__);                                                             \
        }                                                                                                \
    } while (0)
#define PROC_MON(level, ...)                                                                       \
    do {                                                                                           \
        if (fib::db::pd_update_monitor_on()) {                                                     \
            fib_dbgout_pd_update_wrapper(FIB_PROTOCOL_MPLS, nullptr, nullptr, level, __VA_ARGS__); \
        }                                                                                          \
    } while (0)
// The arguments are evaluated once for each output that is switched on and not at all when none
// is, so they must have no side effects.
#define SAY(level, ...)                              \
    do {                                             \
        PROC_SAY_AT(kDltPacket, level, __VA_ARGS__); \
        PROC_MON(level, __VA_ARGS__);                \
    } while (0)
// With both debug types on and the monitor active, one call prints its line three times and
// evaluates its arguments each time. The macro changes no counter and no result; the caller has to
// return or set the verdict itself.
#define DROP(level, ...)                             \
    do {                                             \
        PROC_SAY_AT(kDltPacket, level, __VA_ARGS__); \
        PROC_SAY_AT(kDltDrops, level, __VA_ARGS__);  \
        PROC_MON(level, __VA_ARGS__);                \
    } while (0)

// The record ends in a union whose valid member depends on the kind, so code that reads u has to
// settle the kind, or the record size, first.
const fib_mpls_li_proc_st *view(const fib_mpls_li_st *li) {
    return reinterpret_cast<const fib_mpls_li_proc_st *>(li);
}
fib_mpls_li_proc_st *view_rw(fib_mpls_li_st *li) { return reinterpret_cast<fib_mpls_li_proc_st *>(li); }
uint32_t kind_of(const fib_mpls_li_st *li) { return FIB_MPLS_LI_KIND(view(li)->type_bits); }
bool has(const fib_mpls_li_st *li, uint32_t flag) { return (view(li)->base.flags & flag) != 0; }
bool is_real(uint32_t label) { return fib_mpls_label_is_real(label) != 0; }

// Copies the bytes out instead of casting the address, so that neither alignment nor aliasing
// rules matter. The offset is not checked: the caller must know the type of the object and that
// the word lies inside it.
template <typename T>
T word_at(const void *obj, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(obj) + offset, sizeof v);
    return v;
}

bool is_te_tunnel(const fib_idb_st *idb) {
    return idb != nullptr &&
           (idb->if_type == FIB_IF_TYPE_TUNNEL_TE || idb->if_type == FIB_IF_TYPE_TUNNEL_GTE ||
            idb->if_type == FIB_IF_TYPE_TUNNEL_TP);
}

// A protocol other than these three gives 0, which callers store as it is.
uint32_t pkt_proto_of(uint32_t fib_proto) {
    switch (fib_proto) {
        case FIB_PROTOCOL_IPV4:
            return FIB_PKT_PROTO_IPV4;
        case FIB_PROTOCOL_IPV6:
            return FIB_PKT_PROTO_IPV6;
        case FIB_PROTOCOL_MPLS:
            return FIB_PKT_PROTO_MPLS;
        default:
            return 0;
    }
}

// The counters of label infos, of the root and of interfaces: relaxed atomic adds, since
// packet threads reach them concurrently.
void add64(uint64_t *c, uint64_t n) { __atomic_fetch_add(c, n, __ATOMIC_RELAXED); }
void add32(uint32_t *c) { __atomic_fetch_add(c, 1u, __ATOMIC_RELAXED); }

// The table of a path list (or of an MPLS output list in the leaf's path-list slot).
fib_table_st *pl_table(const fib_path_list_st *pl) {
    // A leaf without a path list has no table; step 6 of the main function turns the null into a
    // drop.
    if (pl == nullptr) {
        return nullptr;
    }
    // The two object types keep their table at different offsets, 32 in an output list and 24 in a
    // path list, so the type is tested before the word is read.
    return word_at<fib_table_st *>(pl, is_type(pl, FIB_DATA_TYPE_MOL) ? kMolTable : kPlTable);
}

// Bytes of the packet from its network start; 0 for a packet whose network start lies outside.
uint32_t l3_len(const pak_wirepath_type *pak) {
    if (pak->network_start < pak->data_start) {
        return 0;
    }
    // The difference stays at pointer width until it has been compared with the length, so a huge
    // offset cannot wrap into a small valid one. With 114 bytes of data and a network start 14
    // bytes in, the result is 100.
    const uintptr_t off = static_cast<uintptr_t>(pak->network_start - pak->data_start);
    return off <= pak->length ? pak->length - static_cast<uint32_t>(off) : 0;
}

// The label array being filled: `cnt` real labels so far, `max` entries.
struct Stack {
    // Both fill routines share this cursor. Entries below cnt are settled, while the entry at cnt
    // may hold a provisional label that later code rewrites, counts or replaces by the empty mark.
    uint32_t *labels;
    uint32_t max;
    uint32_t cnt = 0;
    uint32_t li_cnt;
    const char *stage;  // "ingress" or "egress", for the overflow line

    // Returns false in every case so that push, put and push_stack_entries can hand its value
    // straight back to their callers.
    bool overflow(int pos, uint32_t reached) const {
        DROP(0, "MPLS-PKT-DROP[%d]: %s: li_cnt=%d, label_cnt=%d, label_array_size=%d", pos, stage,
             static_cast<int>(li_cnt), static_cast<int>(reached), static_cast<int>(max));
        return false;
    }
    // Appends a label (false: the array is full).
    bool push(uint32_t label, int pos) {
        if (cnt >= max) {
            return overflow(pos, cnt);
        }
        labels[cnt++] = label;
        return true;
    }
    // Writes the entry at cnt without counting it.
    bool put(uint32_t label, int pos) {
        if (cnt >= max) {
            return overflow(pos, cnt);
        }
        // Leaving cnt alone lets the egress fill turn the entry into a pop or a pseudowire marker
        // before deciding whether it counts as a label.
        labels[cnt] = label;
        return true;
    }
};

// A stack label info's entries, outermost (last) first. A count beyond what any label array
// holds is shared memory gone wrong: refused as an overflow before any entry is read.
bool push_stack_entries(Stack &s, const fib_mpls_li_st *li) {
    const auto &st = view(li)->u.stack;
    // The count is tested before the loop uses it as an index, and a null entry array is accepted
    // when the count is 0. A count of 24 is refused even if the label array had room.
    if (st.count > kMaxEntries || (st.count > 0 && st.entries == nullptr)) {
        return s.overflow(__LINE__, s.cnt + st.count);
    }
    // The test happens before the decrement, so the unsigned index does not run below zero inside
    // the body: a count of 3 visits entries 2, 1 and 0, and a count of 0 visits none.
    for (uint32_t e = st.count; e-- > 0;) {
        if (!s.push(st.entries[e].label, __LINE__)) {
            return false;
        }
    }
    return true;
}

// The FRR backup out label of a label info, in the kinds whose record holds one; the others
// have no backup label of their own and keep their out label.
uint32_t frr_backup_label(const fib_mpls_li_st *li) {
    // Records differ in size by kind. Reading the backup field of one no larger than the
    // subscriber kind's would run past what that record holds, hence the size test instead of a
    // list of kinds.
    return fib_mpls_li_record_size(kind_of(li)) > FIB_MPLS_LI_SIZE_SUBSCRIBER
               ? view(li)->u.te.frr_backup_out_label
               : view(li)->out_label;
}

void vc_flags(const fib_mpls_li_st *li, fib_lookup_param_st *param) {
    if (kind_of(li) != FIB_MPLS_LI_TYPE_VC) {
        return;
    }
    // The two flags exclude each other for one label info, but neither is cleared here: infos of
    // both sorts in one chain leave both flags set.
    if (has(li, FIB_MPLS_LI_FLAG_MS_PW)) {
        param->flp_ms_pw = 1;
    } else {
        param->flp_vc_label_flag = 1;
    }
}

// The incoming label stack below its first label holds the entropy label indicator.
bool incoming_has_eli(const fib_lookup_param_st *param) {
    const uint32_t *in = param->flp_lb_args.info.labels;
    // Ends at the array's limit or at the first empty entry, whichever comes first, so a full
    // incoming stack needs no end mark.
    for (uint32_t i = 1; i < FIB_LB_LABELS && in[i] != kNone; ++i) {
        if (in[i] == FIB_MPLS_LABEL_ELI) {
            return true;
        }
    }
    return false;
}

// Two-stage ingress: every label info but the last gives its out label (with what its kind adds),
// the last its local label. False on a full array. `account` tells whether the caller counts.
bool ingress(fib_mpls_li_st *const *list, uint32_t n, Stack &s, fib_lookup_param_st *param, bool *account,
             bool *emptied) {
    // Written as i + 1 < n to avoid an unsigned n - 1 in the condition. The function still needs n
    // to be at least 1, because it reads list[n - 1] afterwards; step 9 of the caller has already
    // dealt with an empty list.
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const fib_mpls_li_st *li = list[i];
        const uint32_t lbl = view(li)->out_label;
        const uint32_t kind = kind_of(li);
        if (is_real(lbl)) {
            // A pseudowire-headend info with a flow label puts its out label in twice: once here
            // and once by the common push below.
            if (kind == FIB_MPLS_LI_TYPE_PWHE_IMP && has(li, FIB_MPLS_LI_FLAG_PW_FLOW_LABEL) &&
                !s.push(lbl, __LINE__)) {
                return false;
            }
            // The info's own entries go in before its out label, the same order the egress fill
            // uses.
            if (kind == FIB_MPLS_LI_TYPE_STACK && !push_stack_entries(s, li)) {
                return false;
            }
            if (!s.push(lbl, __LINE__)) {
                return false;
            }
            // A PQ info acting as remote backup needs a second label, kept in the small union
            // member, directly after its out label.
            if (kind == FIB_MPLS_LI_TYPE_PQ && has(li, FIB_MPLS_LI_FLAG_RLFA_BACKUP) &&
                !s.push(view(li)->u.small.word, __LINE__)) {
                return false;
            }
        }
        // Runs even when the out label is not a real one, so a pseudowire is marked although it
        // added nothing to the array.
        vc_flags(li, param);
    }
    // The last info gives its local label, not its out label. With three infos whose out labels
    // are 100 and 200 and whose last local label is 300, and no extras by kind, the array becomes
    // 100, 200, 300. The caller is asked to count the packet when there were at least two infos.
    const fib_mpls_li_st *last = list[n - 1];
    const uint32_t local = view(last)->local_label;
    // Without a usable local label the labels pushed so far are of no use either, so the whole
    // array is emptied. This is still success: the packet goes on to the next-hop step without
    // labels, and the count request stays false.
    if (kind_of(last) == FIB_MPLS_LI_TYPE_DEAGG || !is_real(local)) {
        for (uint32_t i = 0; i < s.max; ++i) {
            s.labels[i] = kNone;
        }
        *emptied = true;
        return true;
    }
    if (!s.push(local, __LINE__)) {
        return false;
    }
    vc_flags(last, param);
    // A completely filled array gets no end mark, so readers have to stop at max as well as at the
    // empty mark.
    if (s.cnt < s.max) {
        s.labels[s.cnt] = kNone;
    }
    *account = n > 1;
    return true;
}

// The labels of the packet's own stack, read from its network start: the payload protocol of a
// stack whose bottom is not the label the lookup took (IPv6 after an IPv6 explicit null).
uint32_t scan_payload(pak_wirepath_type *pak, uint32_t len) {
    // The length argument serves the log line; the reads themselves are bounded by the packet's
    // own length. A failed offset calculation leaves the payload as MPLS.
    int32_t off = -1;
    if (pak_wirepath_calculate_offset(pak, pak->data_start, pak->network_start, &off) != 0 || off < 0) {
        DROP(0, "MPLS-PKT-DROPpak offset calc failed");
        return FIB_PKT_PROTO_MPLS;
    }
    uint32_t read[kScanMax] = {};
    uint32_t count = 0;
    bool eos = false;
    bool failed = false;
    for (; count < kScanMax; ++count) {
        // Computed in 64 bits so that the offset plus four bytes per label cannot wrap before it
        // is compared with the packet length.
        const uint64_t at = static_cast<uint64_t>(off) + 4u * count;
        if (at + 4 > pak->length) {
            break;
        }
        uint8_t b[4];
        if (pak_wirepath_read(pak, static_cast<uint32_t>(at), b, 4) != 4) {
            DROP(0, "MPLS-PKT-DROPpkt_wirepath_read failed %p", static_cast<void *>(pak));
            failed = true;
            break;
        }
        // Builds the entry from network byte order whatever the host's order. Bytes 00 01 41 40
        // give 0x00014140: label 20 in the upper 20 bits, and bit 0x100 set, which marks the
        // bottom of the stack.
        const uint32_t word = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        read[count] = word >> 12;
        if ((word & 0x100u) != 0) {
            // Leaving the loop by break skips the loop's own increment, so the bottom label is
            // added to the count here; the two-label test at the end relies on that.
            ++count;
            eos = true;
            break;
        }
    }
    // Running out of packet or reaching twelve labels without a bottom is logged but does not drop
    // the packet, since the result merely chooses how the tunnel counter is charged. A failed read
    // has already printed its own line.
    if (!eos && !failed) {
        DROP(0, "MPLS-PKT-DROPEOS is not found: l3_len %d mpls_len %d, lab_cnt=%d", static_cast<int>(len),
             static_cast<int>(4 * count), static_cast<int>(count));
    }
    return count == 2 && read[1] == FIB_MPLS_LABEL_IPV6_EXPLICIT_NULL ? FIB_PKT_PROTO_IPV6
                                                                      : FIB_PKT_PROTO_MPLS;
}

// Step 12: the chosen label info counts the packet, and a te-ll or tunnelled stack counts it on
// its tunnel.
void account(fib_mpls_li_st *sel, fib_protocol_type protocol, uint32_t dir, const uint32_t *labels,
             uint32_t max, fib_lookup_param_st *param, bool eos) {
    // A lookup made without a packet has nothing to count.
    auto *pak = static_cast<pak_wirepath_type *>(param->flp_pak);
    if (pak == nullptr) {
        return;
    }
    const uint32_t len = l3_len(pak);
    // Signed, because the correction below can go under zero: a packet whose network start lies
    // outside its data has length 0 and would give -4, which is then counted as 0 bytes.
    int64_t bytes = len;
    // A packet that arrived unlabelled is charged for one label whatever the depth of the stack,
    // so 100 bytes count as 104. An MPLS packet whose first entry holds no 20-bit label is charged
    // for one label less, so 100 bytes count as 96. The label array must therefore be filled
    // before this runs.
    if (protocol != FIB_PROTOCOL_MPLS) {
        bytes += 4;
    } else if (max > 0 && labels[0] > FIB_MPLS_LABEL_MAX) {
        bytes -= 4;
    }
    fib_mpls_li_proc_st *li = view_rw(sel);
    add64(&li->packets, 1);
    add64(&li->bytes, static_cast<uint64_t>(bytes > 0 ? bytes : 0));

    // From here on it is about the tunnel's counter. Kinds without a tunnel interface, and a stack
    // whose handle is 0, are finished.
    const uint32_t kind = kind_of(sel);
    uint32_t tunnel = 0;
    if (kind == FIB_MPLS_LI_TYPE_TE_LL) {
        tunnel = li->u.te.te_ll_ifh;
    } else if (kind == FIB_MPLS_LI_TYPE_STACK && li->u.stack.ifh != 0) {
        tunnel = li->u.stack.ifh;
    } else {
        return;
    }
    // Where there are two stages the tunnel is charged with dir 1 and a known input interface,
    // which keeps the other stage from charging it again. A single-stage platform has just one
    // chance and takes it.
    if (!((dir == 1 && pak->input_ifh != 0) || fib::swfwd::mpls_single_stage())) {
        return;
    }
    // With the end-of-stack bit already known, the packet is not read again and the payload is
    // passed as IPv4.
    const uint32_t payload = eos ? FIB_PKT_PROTO_IPV4 : scan_payload(pak, len);
    // For a length of 108 an IPv6 payload is charged 100 bytes and the others 104. Signed
    // arithmetic with the clamp below keeps short packets from becoming huge counts.
    const int64_t tlen = payload == FIB_PKT_PROTO_IPV6 ? int64_t{len} - 8 : int64_t{len} + 4 - 8;
    const uint32_t tunnel_len = static_cast<uint32_t>(tlen > 0 ? tlen : 0);
    SAY(0, "MPLS-PKT: Increase TE interface counter for TE-LL=%u, ifh=0x%x, len=%u, proto=%u",
        kind == FIB_MPLS_LI_TYPE_TE_LL ? 1u : 0u, tunnel, tunnel_len, payload);
    fib_mpls_inc_tunnel_cnt(pak, tunnel, payload, tunnel_len);
}

// Step 15: a label that ends the decision here still counts the packet.
fib_nh_base_st *special(fib_mpls_li_st *sel, fib_lookup_param_st *param, uint32_t label, bool eos) {
    // Counts the plain length from the network start, without the label corrections made for
    // switched packets, because no label array has been filled on these paths.
    if (auto *pak = static_cast<pak_wirepath_type *>(param->flp_pak); pak != nullptr) {
        add64(&view_rw(sel)->packets, 1);
        add64(&view_rw(sel)->bytes, l3_len(pak));
    }
    SAY(0, "MPLS-PKT: spec-label:eos=%d%d, tbl-id=0x%x, afi_tbl_id=0x%x, afi_vrf_id=0x%x",
        static_cast<int>(label), eos ? 1 : 0, param->flp_table_id, param->afi_tbl_id, param->afi_vrf_id);
    // Null here does not mean a drop: the caller has set the result beforehand, and that value
    // tells what happens to the packet.
    return nullptr;
}

// Step 5: MPLS RPF. True when the packet passes (or is not checked).
bool rpf_pass(const fib_leaf_st *leaf, fib_lookup_param_st *param, uint32_t label, bool eos,
              fib_switch_result_type *result) {
    const uint32_t ifh = param->flp_lb_args.info.ingress_ifh;
    auto *ext = reinterpret_cast<fib_idb_ext_mpls_st *>(fib_lookup_idb_ext(ifh, FIB_PROTOCOL_MPLS));
    // An input interface without an MPLS extension is logged, but the packet passes.
    if (ext == nullptr) {
        DROP(2, "MPLS-PKT-DROP RPF: input iface not found  ifh=<<CH%08X>>, label=%d", ifh,
             static_cast<int>(label));
        return true;
    }
    auto *counters = static_cast<fib_mpls_rpf_counters_st *>(ext->rpf_counters);
    // The counter block doubles as the switch for the check: an interface without one is not
    // checked at all.
    if (counters == nullptr) {
        return true;
    }
    fib_mpls_root_st *root = fib_mpls_get_root();
    const auto *rpf = word_at<const fib_mpls_label_rpf_st *>(leaf, FIB_LEAF_LABEL_RPF_OFFSET);
    // Once the interface is checked, a route without a usable interface list fails the check
    // instead of passing it.
    if (rpf == nullptr || !is_type(rpf, FIB_DATA_TYPE_LABEL_RPF) || rpf->ifhs == nullptr) {
        DROP(2, "MPLS-PKT-DROP RPF: No RPF-LIST  ifh=<<CH%08X>>, label=%d", ifh, static_cast<int>(label));
    } else if (sorted_array_get_index(rpf->ifhs, rpf->count, ifh) < 0) {
        DROP(2, "MPLS-PKT-DROP RPF: if-not-found ifh=<<CH%08X>>, label=%d", ifh, static_cast<int>(label));
    } else if ((ext->cmn.base.base.flags & FIB_IDB_EXT_MPLS_DROP_MULTI_LABEL) != 0 && !eos) {
        DROP(2, "MPLS-PKT-DROP RPF: multi-label ifh=<<CH%08X>>, label=%d", ifh, static_cast<int>(label));
        // Has a counter pair of its own and returns before the general one below, so a packet is
        // counted under one reason. It applies to an interface that is in the list but admits just
        // single-label packets.
        add64(&counters->multi_label_drops, 1);
        if (root != nullptr) {
            add32(&root->rpf_multi_label_drops);
        }
        *result = FIB_SWITCH_MPLS_RPF_DROP;
        return false;
    } else {
        return true;
    }
    // Reached when the list is missing or does not contain the interface. The interface's counter
    // and the root's go up together, and a missing root merely skips its share.
    add64(&counters->drops, 1);
    if (root != nullptr) {
        add32(&root->rpf_drops);
    }
    *result = FIB_SWITCH_MPLS_RPF_DROP;
    return false;
}

// Step 13: the next hop, through the TE head end when it is on a TE tunnel.
fib_nh_base_st *next_hop(fib_nh_base_st *nh, fib_protocol_type protocol, uint32_t dir, uint32_t *labels,
                         uint32_t max, fib_lookup_param_st *param, fib_switch_result_type *result) {
    // The log lines name up to five entries while the array may be shorter, so an index beyond max
    // prints as the empty mark.
    auto lab = [&](uint32_t i) { return i < max ? static_cast<int>(labels[i]) : static_cast<int>(kNone); };
    // The result is left as it was on failure. The main function has set it to drop at its start,
    // so returning null is enough.
    if (!is_type(nh, FIB_DATA_TYPE_NHINFO) || nh->idb == nullptr) {
        SAY(0,
            "MPLS-PKT: nh = %p, nh_type = 0x%xlabels %d %d %d, tbl-id=0x%x, afi_tbl_id=0x%x, afi_vrf_id=0x%x",
            static_cast<void *>(nh), nh != nullptr ? static_cast<unsigned>(nh->base.fb_type) : 0u, lab(0),
            lab(1), lab(2), param->flp_table_id, param->afi_tbl_id, param->afi_vrf_id);
        DROP(0, "MPLS-PKT-DROPMPLS-TE: no nh or nh_idb");
        return nullptr;
    }
    if (is_te_tunnel(nh->idb)) {
        uint32_t k = 0;
        // Finds the first free entry, which is also the number of labels imposed so far. In a full
        // array k equals max.
        while (k < max && labels[k] != kNone) {
            ++k;
        }
        param->flp_labels_imposed += k;
        zerkno err = 0;
        // The head end gets the free tail of the array and its size in bytes: with 8 entries and 2
        // in use it may fill 6 entries, or 24 bytes. Labels already placed stay in front.
        fib_nh_base_st *te = fib_encap_nh_te(nh, param, labels + k, (max - k) * 4, &err);
        if (te == nullptr) {
            DROP(0, "MPLS-PKT-DROPMPLS-TE: fib_encap_nh_te FAILED (nh is NULL)");
            return nullptr;
        }
        nh = te;
        const uint32_t split = fib::swfwd::mpls_label_split_mode();
        // The mark makes the array end before the labels the head end has just written. With k
        // equal to 0 nothing was placed ahead of them and they stay; with k equal to max there is
        // no entry left to mark.
        if (dir == 0 && fib::swfwd::mpls_fwd_stages() == 2 && k > 0 && k < max && split != 2 && split != 3) {
            labels[k] = kNone;  // the next stage imposes the TE labels itself
        }
    } else if (protocol == FIB_PROTOCOL_MPLS && dir == 1) {
        // The link type sits in three bits from bit 7 of the type word: 0x280 gives 5.
        const uint32_t link = (nh->type_word >> 7) & 7u;
        if (link != FIB_PROTOCOL_MPLS) {
            // The packet leaves on a link that is not MPLS, so the address-family table is taken
            // from that protocol's extension on the outgoing interface. If the protocol, extension
            // or table is missing, the values chosen earlier remain.
            const uint32_t proto = fib_linkt2proto(link);
            if (nh->idb != nullptr && proto <= FIB_PROTOCOL_MPLS) {
                const fib_idb_ext_base_st *ext =
                    fib_idb_ext_for_ip_protocol(static_cast<fib_protocol_type>(proto), nh->idb);
                const auto *t =
                    ext != nullptr ? reinterpret_cast<const fib_idb_ext_fields_st *>(ext)->table : nullptr;
                if (t != nullptr) {
                    param->afi_tbl_id = t->table_id;
                    param->afi_vrf_id = t->vrf_id;
                }
            }
        }
    }
    SAY(0, "MPLS-PKT: labels %d %d %d %d %d, tbl-id=0x%x, afi_tbl_id=0x%x, afi_vrf_id=0x%x, is_php:%d",
        lab(0), lab(1), lab(2), lab(3), lab(4), param->flp_table_id, param->afi_tbl_id, param->afi_vrf_id,
        static_cast<int>(param->is_php));
    *result = FIB_SWITCH_FORWARD;
    return nh;
}

}  // namespace

extern "C" {

zerkno fib_mpls_push_entropy_label(uint32_t li_count, uint32_t *cnt, uint32_t max, uint32_t *labels,
                                   uint32_t entropy_label) {
    if (cnt == nullptr || labels == nullptr) {
        return kBadArg;
    }
    // No entropy label for this packet is success, not an error: the array and count stay as they
    // are and the caller continues.
    if (!is_real(entropy_label)) {
        return 0;
    }
    // The strict comparison keeps one entry free for the label that follows the pair. With 8
    // entries a count of 5 is accepted, leaving index 7, while a count of 6 is refused. On refusal
    // neither the array nor the count has changed.
    if (*cnt + 2 < max) {
        labels[*cnt] = entropy_label;
        labels[*cnt + 1] = FIB_MPLS_LABEL_ELI;
        *cnt += 2;
        return 0;
    }
    DROP(0, "MPLS-PKT-DROP[%d]: %s: li_cnt=%d, label_cnt=%d, label_array_size=%d", __LINE__, "egress",
         static_cast<int>(li_count), static_cast<int>(*cnt + 2), static_cast<int>(max));
    return kBadArg;
}

// Walks the chosen label infos in order. For each it writes a provisional label at the cursor,
// lets pop, pseudowire and unlabelled rules rewrite it, and advances the cursor if a real label is
// left. An error may leave the array partly filled, so the caller must not use it then.
zerkno fib_mpls_fill_client_data_egress(fib_mpls_li_st *const *lis, uint32_t count, uint32_t frr_active,
                                        uint32_t max, uint32_t *labels, fib_lookup_param_st *param) {
    if (labels == nullptr || param == nullptr || (count > 0 && lis == nullptr)) {
        return kBadArg;
    }
    if (count == 0) {
        if (max > 0) {
            labels[0] = kNone;
        }
        return 0;
    }
    // An incoming stack that already carries an indicator gets no second pair. A pseudowire flow
    // label met below turns the pair off as well, for its own info and those after it.
    bool entropy_ok = !incoming_has_eli(param);
    Stack s{labels, max, 0, count, "egress"};
    for (uint32_t i = 0; i < count; ++i) {
        const fib_mpls_li_st *li = lis[i];
        if (li == nullptr) {
            DROP(0, "MPLS-PKT-DROPegress: NULL extension's ind=%d", static_cast<int>(i));
            return kBadArg;
        }
        const uint32_t kind = kind_of(li);
        const uint32_t out = view(li)->out_label;
        if (kind == FIB_MPLS_LI_TYPE_PWHE_IMP && has(li, FIB_MPLS_LI_FLAG_PW_FLOW_LABEL)) {
            if (!s.push(out, __LINE__)) {
                return kBadArg;
            }
            entropy_ok = false;
        }
        if (s.cnt >= max) {
            s.overflow(__LINE__, s.cnt);
            return kBadArg;
        }
        // A stack gets no entropy pair: its out label is written where the pair would go.
        if ((view(li)->ext_flags & FIB_MPLS_LI_EXTN_ENTROPY_CAPABLE) != 0 && out >= 16 &&
            out <= FIB_MPLS_LABEL_MAX && entropy_ok && kind != FIB_MPLS_LI_TYPE_STACK) {
            // Labels 0 to 15 are reserved and get no pair. The count is passed by address, so the
            // out label written next lands behind the two new entries.
            if (const zerkno err = fib_mpls_push_entropy_label(count, &s.cnt, max, labels,
                                                               param->flp_lb_args.info.entropy_label);
                err != 0) {
                return err;
            }
        }
        if (kind == FIB_MPLS_LI_TYPE_STACK) {
            // The out label is put without being counted, which is what lets the recycle case
            // below write over it.
            if (!push_stack_entries(s, li) || !s.put(out, __LINE__)) {
                return kBadArg;
            }
            if ((view(li)->ext_flags & FIB_MPLS_LI_EXTN_PKT_RECYCLE) != 0) {
                // The stack is recycled through the local label: the label route's own stack
                // replaces this one's out label.
                const uint32_t key = fib_mpls_label_key(out, 0);
                fib_switch_result_type r = FIB_SWITCH_FORWARD;
                // An out label wider than 20 bits is no local label: its key would be another's.
                const fib_leaf_st *leaf =
                    out <= FIB_MPLS_LABEL_MAX
                        ? fib_find_fib_exact(FIB_PROTOCOL_MPLS, fib_cl_default_table_get(FIB_PROTOCOL_MPLS), &key,
                                             FIB_MPLS_LABEL_KEY_BITS, &r)
                        : nullptr;
                // Recycling needs a label route to exist, so a failed lookup fails the whole fill
                // instead of sending the packet with the local label.
                if (leaf == nullptr) {
                    PROC_SAY_AT(kDltEvents, 1, "No LFIB entry found for Recycle local label %d",
                                static_cast<int>(out));
                    return kBadArg;
                }
                const auto *lspa = static_cast<const fib_lbl_ext_st *>(leaf->lbl_ext);
                const auto *rli = is_type(lspa, FIB_DATA_TYPE_LSPA)
                                      ? static_cast<const fib_mpls_li_st *>(fib_lbl_ext_entry(lspa, 0))
                                      : nullptr;
                // A label route without a label info in its first entry leaves the out label
                // written above in place.
                if (rli != nullptr) {
                    if (kind_of(rli) != FIB_MPLS_LI_TYPE_STACK) {
                        return kBadArg;
                    }
                    const auto &st = view(rli)->u.stack;
                    // Room is needed for the route's entries and for its own out label after them.
                    // With 8 entries and 3 in use, 4 more are accepted and the out label takes
                    // index 7; 5 more are refused.
                    if (st.count > kMaxEntries || (st.count > 0 && st.entries == nullptr) ||
                        s.cnt + st.count >= max) {
                        s.overflow(__LINE__, s.cnt + st.count);
                        return kBadArg;
                    }
                    for (uint32_t e = st.count; e-- > 0 && s.cnt < kMaxEntries - 1;) {
                        labels[s.cnt++] = st.entries[e].label;
                    }
                    // Left uncounted like other provisional labels; the common code at the end of
                    // the loop decides whether it counts.
                    labels[s.cnt] = view(rli)->out_label;
                }
            }
        } else if (!has(li, FIB_MPLS_LI_FLAG_PROTECTED)) {
            if (kind == FIB_MPLS_LI_TYPE_PQ && has(li, FIB_MPLS_LI_FLAG_RLFA_BACKUP)) {
                // The first of the two labels is counted at once and the second stays provisional,
                // so later rules act on the second.
                if (!s.push(out, __LINE__) || !s.put(view(li)->u.small.word, __LINE__)) {
                    return kBadArg;
                }
            } else if (!s.put(out, __LINE__)) {
                return kBadArg;
            }
        } else {
            // A protected info switches to its backup label while FRR is active, except the
            // default kind, which keeps its out label.
            const bool backup = kind != FIB_MPLS_LI_TYPE_DEFAULT && frr_active != 0;
            if (!s.put(backup ? frr_backup_label(li) : out, __LINE__)) {
                return kBadArg;
            }
        }
        // Judged on the first info's own label before the rewrites below, so a pop written just
        // because the info is unlabelled does not set the flag.
        if (i == 0 && labels[s.cnt] == FIB_MPLS_LABEL_POP) {
            param->is_php = 1;
        }
        if (kind == FIB_MPLS_LI_TYPE_VC) {
            if (has(li, FIB_MPLS_LI_FLAG_MS_PW)) {
                // Puts the out label back in case the backup label was chosen above, whereas an
                // ordinary pseudowire gets a marker in place of a label.
                labels[s.cnt] = out;
                param->flp_ms_pw = 1;
            } else {
                labels[s.cnt] = FIB_MPLS_LABEL_POP_TO_VC;
                param->flp_vc_label_flag = 1;
            }
        }
        if (has(li, FIB_MPLS_LI_FLAG_UNLABELED)) {
            // Not counted, so the next info writes over it, and after the last info the end mark
            // does.
            labels[s.cnt] = FIB_MPLS_LABEL_POP;
        } else if (is_real(labels[s.cnt])) {
            // This is where a provisional label becomes final. A pop or other marker is not
            // counted, so infos giving 100, then a pop, then 200 leave 100, 200.
            ++s.cnt;
        }
    }
    if (s.cnt < max) {
        labels[s.cnt] = kNone;
    }
    return 0;
}

// For MPLS the outcome is a table for the next lookup, stored in the parameters; for other
// protocols it is the input next hop itself. The result parameter tells the two apart, and
// output_nh is needed just for the second.
zerkno fib_mpls_fill_client_data_deag(fib_protocol_type protocol, fib_base_st *input_obj,
                                      fib_nh_base_st **output_nh, fib_path_list_st *pl,
                                      fib_lookup_param_st *param, fib_switch_result_type *result) {
    if (param == nullptr || result == nullptr) {
        return kBadArg;
    }
    if (protocol == FIB_PROTOCOL_MPLS) {
        fib_table_st *tbl = nullptr;
        if (is_type(input_obj, FIB_DATA_TYPE_TABLE)) {
            tbl = reinterpret_cast<fib_table_st *>(input_obj);
        } else if (is_type(input_obj, FIB_DATA_TYPE_LOOKUP)) {
            // Uses the input interface as it arrived; the MPLS-TP replacement below comes later
            // and does not influence this choice of table.
            tbl = fib_lkup_get_table(input_obj, param->flp_input_ifh);
        } else if (input_obj != nullptr) {
            tbl = pl_table(pl);
        }
        if (tbl == nullptr) {
            DROP(1, "MPLS-PKT-DROPMPLS-DEAG: can't get table: tbl=%p, type=%d", nullptr, -1);
            return kDeagNoTable;
        }
        SAY(0, "MPLS-PKT: MPLS-DEAG: tbl-id %x vrf-id %x", tbl->table_id, tbl->vrf_id);
        param->flp_afi_proto = pkt_proto_of(tbl->protocol);
        param->afi_tbl_id = tbl->table_id;
        param->afi_vrf_id = tbl->vrf_id;
        param->flp_table = tbl;
        // An MPLS-TP packet is made to look as if it came in on the path list's TP interface. An
        // output list is left out because the offset read here belongs to the path list layout.
        if (param->flp_mpls_tp != 0 && pl != nullptr && !is_type(pl, FIB_DATA_TYPE_MOL)) {
            if (const auto *tp_ifh = word_at<const uint32_t *>(pl, kPlTpIfh); tp_ifh != nullptr) {
                param->flp_input_ifh = *tp_ifh;
            }
        }
        *result = FIB_SWITCH_DEAGG;
        return 0;
    }
    // An unlabelled packet has no label to remove, so this case means plain forwarding and demands
    // a real next hop.
    if (!is_type(input_obj, FIB_DATA_TYPE_NHINFO)) {
        DROP(2, "MPLS-PKT-DROPMPLS-DEAG: Invalid input_nh type %d",
             input_obj != nullptr ? static_cast<int>(input_obj->fb_type) : -1);
        return kDeagBadInput;
    }
    *result = FIB_SWITCH_FORWARD;
    if (output_nh == nullptr) {
        fib_assert_do(fib_path_copy, __func__, __LINE__, "NULL != output_nh", nullptr, FIB_ASSERT_FLAG_ABORT,
                      fib_assert_get_no_help_format_str());
        return kBadArg;
    }
    *output_nh = reinterpret_cast<fib_nh_base_st *>(input_obj);
    return 0;
}

// Returns the next hop for a packet that is to be forwarded, and null otherwise. Null alone does
// not say drop: receive, deaggregation and headend disposition also return it, so callers have to
// read the result. Steps 1 to 8 gather and check, 9 to 11 choose the handling, and the rest fills
// the array and counts before the next hop is resolved.
fib_nh_base_st *fib_mpls_fill_client_data(fib_leaf_st *leaf, fib_protocol_type protocol, const void *dst,
                                          uint32_t dir, fib_base_st *input_nh, fib_ldi_walk_results_st *walk,
                                          fib_lookup_param_st *param, uint32_t label_bytes, uint32_t *labels,
                                          fib_switch_result_type *result) {
    // Gives the steps below somewhere to write when the caller does not want the result, so they
    // need no null test.
    fib_switch_result_type scratch = FIB_SWITCH_DROP;
    if (result == nullptr) {
        result = &scratch;
    }
    // 1. Arguments.
    *result = FIB_SWITCH_DROP;
    // These tests carry the later steps: the level limit is the size of the list array in step 8,
    // and the byte limit bounds the label array.
    if (label_bytes > FIB_MPLS_LABEL_ARRAY_MAX_BYTES || leaf == nullptr || input_nh == nullptr ||
        walk == nullptr || labels == nullptr || param == nullptr || walk->levels > kMaxExt) {
        DROP(2, "MPLS-PKT-DROPInvalid args: leaf=%p, nh=%p, walk_res=%p, la=%p, la_size=%d, ext_cnt=%d",
             static_cast<void *>(leaf), static_cast<void *>(input_nh), static_cast<void *>(walk),
             static_cast<void *>(labels), static_cast<int>(label_bytes),
             walk != nullptr ? static_cast<int>(walk->levels) : -1);
        return nullptr;
    }
    // 2. Defaults: the IPv4 default table, every entry empty.
    const uint32_t max = label_bytes / 4;
    param->afi_tbl_id = fib::swfwd::mpls_default_table_id();
    param->afi_vrf_id = fib::swfwd::mpls_default_vrf_id();
    param->flp_afi_proto = FIB_PKT_PROTO_IPV4;
    for (uint32_t i = 0; i < max; ++i) {
        labels[i] = kNone;
    }
    // 3. No label extensions: the next hop goes on unlabelled.
    if (walk->levels == 0) {
        if (is_type(input_nh, FIB_DATA_TYPE_NHINFO)) {
            *result = FIB_SWITCH_FORWARD;
            return reinterpret_cast<fib_nh_base_st *>(input_nh);
        }
        DROP(2, "MPLS-PKT-DROPInvalid input_nh type %d", static_cast<int>(input_nh->fb_type));
        return nullptr;
    }
    // 4. End of stack.
    uint32_t label = 0;
    bool eos = false;
    if (protocol == FIB_PROTOCOL_MPLS) {
        uint32_t key = 0;
        if (dst != nullptr) {
            std::memcpy(&key, dst, sizeof key);
        }
        // The key holds the label in its upper 20 bits and the end-of-stack bit at 0x800, not at
        // 0x100 as in a packet's own entry. Bytes 00 01 48 00 become 0x00014800: label 20 at the
        // bottom of the stack. A null destination leaves label 0 and no end of stack.
        key = __builtin_bswap32(key);
        label = key >> 12;
        eos = (key & 0x800u) != 0;
    } else {
        // An unlabelled packet counts as end of stack unless the caller has marked a pseudowire
        // label. This is read before the fill routines below can set that flag themselves.
        eos = param->flp_vc_label_flag == 0;
    }
    // 5. MPLS RPF.
    if (protocol == FIB_PROTOCOL_MPLS && param->flp_check != 0 && param->flp_pak != nullptr &&
        !rpf_pass(leaf, param, label, eos, result)) {
        return nullptr;
    }
    // 6. The route's table.
    fib_path_list_st *pl = leaf->pl;
    fib_table_st *tbl = pl_table(pl);
    if (pl == nullptr || tbl == nullptr) {
        DROP(0, "MPLS-PKT-DROPMPLS: can't get table: pl=%p, tbl=%p", static_cast<void *>(pl),
             static_cast<void *>(tbl));
        return nullptr;
    }
    param->flp_table_id = tbl->table_id;
    // MPLS takes the address-family values from the route's table; other protocols keep the
    // defaults of step 2.
    if (protocol == FIB_PROTOCOL_MPLS) {
        param->afi_tbl_id = tbl->table_id;
        param->afi_vrf_id = tbl->vrf_id;
        param->flp_afi_proto = pkt_proto_of(tbl->protocol);
    }
    // 7. The next hop behind FRR protection.
    uint32_t frr = 0;
    fib_nh_base_st *nh = fib_find_nh_from_lsp_parent(input_nh, &frr);
    // A path list flagged as having protected paths clears the FRR state just found, so the egress
    // fill then uses normal out labels. The flag is read from a path list alone, not from an
    // output list.
    if (!is_type(pl, FIB_DATA_TYPE_MOL) && (pl->base.flags & FIB_PL_FLAG_HAS_PROTECTED) != 0) {
        frr = 0;
    }
    // 8. The label infos the walk chose, one per level.
    fib_mpls_li_st *list[kMaxExt];
    // Can end up smaller than the number of levels, because missing label infos are skipped; the
    // fill routines get this count.
    uint32_t n = 0;
    for (uint32_t i = 0; i < walk->levels; ++i) {
        const fib_base_st *ext = walk->ext[i];
        if (ext == nullptr || !is_type(ext, FIB_DATA_TYPE_LSPA)) {
            DROP(0, "MPLS-PKT-DROPInvalid extension's type=%d",
                 ext != nullptr ? static_cast<int>(ext->fb_type) : -1);
            return nullptr;
        }
        const auto *lspa = reinterpret_cast<const fib_lbl_ext_st *>(ext);
        const uint32_t ind = walk->path_index[i];
        // The index comes from the walk and the count from shared memory, so they are compared
        // before the entry is fetched.
        if (ind >= lspa->count) {
            DROP(0, "MPLS-PKT-DROPInvalid LI-IND=%d, lsp_count=%d", static_cast<int>(ind),
                 static_cast<int>(lspa->count));
            return nullptr;
        }
        auto *li = static_cast<fib_mpls_li_st *>(fib_lbl_ext_entry(lspa, ind));
        if (li == nullptr) {
            SAY(1, "MPLS-PKT: NULL-LI for ind=%d", static_cast<int>(ind));
            continue;
        }
        list[n++] = li;
        // Set as soon as one info on the way is MPLS-TP; deaggregation reads it later to replace
        // the input interface.
        if (has(li, FIB_MPLS_LI_FLAG_MPLS_TP)) {
            param->flp_mpls_tp = 1;
        }
    }
    // 9. Nothing to impose.
    if (n == 0) {
        if (max > 0) {
            labels[0] = kNone;
        }
        return next_hop(nh, protocol, dir, labels, max, param, result);
    }
    // 10. The label info that decides: its end-of-stack companion below a non-eos0 LDI.
    fib_mpls_li_st *sel = list[0];
    if (const auto *ldi = static_cast<const fib_loadinfo_st *>(leaf->ldi);
        is_type(ldi, FIB_DATA_TYPE_LOADINFO) && (ldi->kind & FIB_LDI_KIND_MASK) != 0 &&
        view(sel)->eos_li != nullptr) {
        sel = view(sel)->eos_li;
    }
    // 11. By its kind.
    const uint32_t kind = kind_of(sel);
    bool deag = false;
    if (kind == FIB_MPLS_LI_TYPE_PWHE_DISP) {
        if (has(sel, FIB_MPLS_LI_FLAG_PW_FLOW_LABEL)) {
            param->flp_flags |= kPwheFlowLabel;
        }
        if (view(sel)->u.small.ctrl != 0) {
            param->flp_flags |= kPwheCtrl;
        }
        param->flp_pwhe = view(sel)->u.small.pwhe;
        // The info's word replaces the input interface, so whatever follows sees the packet as
        // received on that handle.
        param->flp_input_ifh = view(sel)->u.small.word;
        *result = FIB_SWITCH_PWHE_DISPOSITION;
        return special(sel, param, label, eos);
    }
    if (kind == FIB_MPLS_LI_TYPE_DEAGG) {
        deag = true;
    } else if (kind == FIB_MPLS_LI_TYPE_PUNT) {
        SAY(0, "MPLS-PKT: PUNT-LI");
        // A labelled packet is handed up as received and counted. An unlabelled one goes on to its
        // next hop without labels and is not counted here.
        if (protocol == FIB_PROTOCOL_MPLS) {
            *result = FIB_SWITCH_RECEIVE;
            return special(sel, param, label, eos);
        }
        if (is_type(input_nh, FIB_DATA_TYPE_NHINFO)) {
            *result = FIB_SWITCH_FORWARD;
            return reinterpret_cast<fib_nh_base_st *>(input_nh);
        }
        DROP(2, "MPLS-PKT-DROPMPLS-PUNT: Invalid input_nh type %d", static_cast<int>(input_nh->fb_type));
        return nullptr;
    } else if (is_type(input_nh, FIB_DATA_TYPE_LOOKUP)) {
        // A lookup object as input means another table has to be consulted, so it is handled like
        // a deaggregation label whatever the kind of the info.
        deag = true;
    }
    if (deag) {
        // 14. Deaggregation.
        fib_nh_base_st *out = nullptr;
        if (fib_mpls_fill_client_data_deag(protocol, input_nh, &out, pl, param, result) != 0) {
            return nullptr;
        }
        // An unlabelled packet comes back as forwarded with its next hop and is returned as it is;
        // the others report deaggregation through the result and are counted.
        if (*result != FIB_SWITCH_DEAGG) {
            return out;
        }
        return special(sel, param, label, eos);
    }
    const uint32_t split = fib::swfwd::mpls_label_split_mode();
    // The stage that sends the packet fills in the out labels and counts. Filling comes first
    // because the byte count looks at the first label to see whether one was popped.
    if (dir == 1 || fib::swfwd::mpls_single_stage() || walk->fldi_tep_enc != nullptr) {
        if (fib_mpls_fill_client_data_egress(list, n, frr, max, labels, param) != 0) {
            return nullptr;
        }
        account(sel, protocol, dir, labels, max, param, eos);
    } else if ((is_type(nh, FIB_DATA_TYPE_NHINFO) && is_te_tunnel(nh->idb) && (split == 2 || split == 3)) ||
               param->flp_nhid_flag != 0) {
        // The same out labels are needed here before the egress stage, but without calling the
        // counter step.
        if (fib_mpls_fill_client_data_egress(list, n, frr, max, labels, param) != 0) {
            return nullptr;
        }
    } else {
        // The ordinary first stage of two: the last local label takes the place of the out label,
        // and the packet is counted when there were at least two label infos.
        Stack s{labels, max, 0, n, "ingress"};
        bool counted = false;
        bool emptied = false;
        if (!ingress(list, n, s, param, &counted, &emptied)) {
            return nullptr;
        }
        if (counted) {
            account(sel, protocol, dir, labels, max, param, eos);
        }
    }
    // 13. The next hop.
    return next_hop(nh, protocol, dir, labels, max, param, result);
}

}  // extern "C"
