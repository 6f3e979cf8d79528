// Per-tunnel packet, byte and drop counters of TE tunnel interfaces, kept in the packet path's
// interface records. Packet threads add to them concurrently without a lock: relaxed atomic adds.
#include "fib_mpls_fwd.h"
#include "plat/pak.h"
#include "swfwd/fib_swfwd_internal.h"

// Adds one packet to the counters of the tunnel interface found by its handle. A counted packet
// goes to up to three places: the pair of its protocol's node, the interface totals, and the IPv4
// or IPv6 pair. Drops go to the interface and to the MPLS root record together. A null packet or
// an unknown handle is reported and changes no tunnel counter.
static char fib_path_copy[] = "fib/mpls/src/fib_mpls_sw_fwd";

namespace {

// Keeps each sum exact but orders nothing between counters: a reader may see a new packet count
// with the old byte count.
void add(uint64_t *counter, uint64_t n) { __atomic_fetch_add(counter, n, __ATOMIC_RELAXED); }

void add_pair(wirepath_counter_pair_st *pair, uint32_t len) {
    add(&pair->packets, 1);
    add(&pair->bytes, len);
}

// Lines that begin "MPLS-PKT-DROP" belong to the drops type.
#define COUNT_SAY_DROP(...) SWFWD_SAY_MON(fib::swfwd::kDltDrops, FIB_PROTOCOL_MPLS, __VA_ARGS__)

// text is used as the format string, so it must hold exactly one conversion, for ifh.
void say_no_counters(const char *text, uint32_t ifh) { COUNT_SAY_DROP(text, ifh); }

}  // namespace

extern "C" {

void fib_mpls_inc_tunnel_cnt(void *pak, ifhtype ifh, uint32_t pkt_proto_id, uint32_t len) {
    wirepath_idb_st *idb = wirepath_dll_idb_lookup(ifh);
    if (pak == nullptr || idb == nullptr) {
        COUNT_SAY_DROP("MPLS-PKT-DROPTE-HEAD: pkt-ptr=%p, idb=%p, ifh=%x", pak, static_cast<void *>(idb),
                       ifh);
        return;
    }
    if (pkt_proto_id < WIREPATH_PROTO_MAX) {
        // The index is signed: a negative value gives the protocol no pair, and the totals below
        // still count the packet.
        const int8_t index = idb->node_index[pkt_proto_id];
        if (index >= 0 && index < static_cast<int8_t>(WIREPATH_NODE_MAX)) {
            add_pair(&idb->node_counters[index], len);
        }
    }
    add(&idb->out_packets, 1);
    add(&idb->out_bytes, len);
    if (pkt_proto_id == 12) {
        // Only the first pair of the array is used, however many there are; an empty array costs a
        // message, not the totals.
        if (idb->ipv4_counter_count > 0 && idb->ipv4_counters != nullptr) {
            add_pair(idb->ipv4_counters, len);
        } else {
            say_no_counters("MPLS-PKT-DROPTE-HEAD: unable to increment counters forifh=%x", idb->ifhandle);
        }
    } else if (pkt_proto_id == 19) {
        if (idb->ipv6_counter_count > 0 && idb->ipv6_counters != nullptr) {
            add_pair(idb->ipv6_counters, len);
        } else {
            say_no_counters("MPLS-PKT-DROPTE-HEAD: unable to increment IPv6 counters forifh=%x",
                            idb->ifhandle);
        }
    }
}

void fib_mpls_inc_tunnel_drop_cnt(void *pak, ifhtype ifh) {
    wirepath_idb_st *idb = wirepath_dll_idb_lookup(ifh);
    if (pak == nullptr || idb == nullptr) {
        COUNT_SAY_DROP("MPLS-PKT-DROPTE-HEAD: pkt-ptr=%p, idb=%p, ifh=%x", pak, static_cast<void *>(idb),
                       ifh);
        return;
    }
    // Both counts belong together, so a caller must not also call fib_mpls_inc_drops for the same
    // drop.
    wirepath_dll_ifoutput_drop_count(idb, 1);
    fib_mpls_inc_drops();
}

}  // extern "C"
