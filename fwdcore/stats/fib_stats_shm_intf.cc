// Per-interface counters: BGP policy accounting and uRPF drops (read and clear).
//
// Each call checks its request, takes the window gate once and visits the listed interfaces;
// a per-interface failure goes to that interface's result word and never stops the loop. The
// counters grow under packet threads (atomic adds), so they are read and zeroed word by word
// with atomic loads and stores, never with a plain copy. Every record reached from an extension
// is the FIB manager's pointer: it is followed only when the record lies whole in a FIB window,
// and an interface whose record does not answers 0x4ff40200 in its result word.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "diag/report.h"
#include "fib_objects.h"
#include "fib_statistics_bags.h"
#include "fib_swfwd.h"
#include "db/fib_shm_span.h"
#include "stats/fib_stats_shm_internal.h"

FIB_DEFINE_PATH_COPY();

namespace {

using fib::stats::load;
using fib::stats::protocol_of_pkt_proto;
using fib::stats::store;

// The uRPF record of an IP extension holds a ready rpf bag image (`stats`); the packet path
// adds to its drops word.
constexpr std::size_t kRpfSize = sizeof(fib_statistics_bag_rpf);
constexpr std::size_t kExtRpfSize = sizeof(fib_statistics_bag_extended_rpf);
static_assert(sizeof(fib_statistics_bag_bgp_pa) == FIB_STATS_BGP_PA_ENTRY_SIZE);
static_assert(sizeof(fib_bgp_pa_table_st) == sizeof(fib_statistics_bag_bgppa));
static_assert(kRpfSize == 24 && kExtRpfSize == 40);

constexpr uint8_t kExtMplsOverIpv4 = 0;
constexpr uint8_t kExtMplsOverIpv6 = 2;

const fib_idb_ext_ip_part_st *ip_part(const fib_idb_ext_base_st *ext) {
    return &reinterpret_cast<const fib_idb_ext_ipv4_st *>(ext)->ip;
}

using fib::db::any_window_record;

// A pointer that is set but leaves the windows: the record is damaged.
bool damaged(const void *p, const void *record) { return p != nullptr && record == nullptr; }

bool is_ip(uint32_t proto) { return proto == FIB_PROTOCOL_IPV4 || proto == FIB_PROTOCOL_IPV6; }

// ---- BGP policy accounting ----

void copy_table(fib_statistics_bag_counter *to, const fib_bgp_pa_table_st *from) {
    for (uint32_t i = 0; i < FIB_BGP_PA_TRAFFIC_INDEXES; ++i) {
        to[i].fsc_packets = load(&from->entry[i].packets);
        to[i].fsc_bytes = load(&from->entry[i].bytes);
    }
}

void zero_table(fib_bgp_pa_table_st *table) {
    if (table == nullptr) {
        return;
    }
    for (fib_bgp_pa_counter_st &c : table->entry) {
        store(&c.packets, 0);
        store(&c.bytes, 0);
    }
}

struct DirectionOut {
    uint32_t *req_configured;
    uint32_t *req_tables;
    uint32_t *entry_configured;
    uint32_t *entry_source_configured;
    uint32_t *entry_destination_configured;
    fib_statistics_bag_bgp_pa_direction *tables;
};

// The accounting record of one direction and its two tables, each null when absent; false when
// one of them is set but leaves the windows.
struct Acct {
    fib_bgp_pa_acct_st *acct = nullptr;
    fib_bgp_pa_table_st *source = nullptr;
    fib_bgp_pa_table_st *destination = nullptr;
};
bool acct_of(void *word, Acct *out) {
    *out = {};
    out->acct = any_window_record<fib_bgp_pa_acct_st>(word);
    if (out->acct == nullptr) {
        return word == nullptr;
    }
    void *source = out->acct->source;
    void *destination = out->acct->destination;
    out->source = any_window_record<fib_bgp_pa_table_st>(source);
    out->destination = any_window_record<fib_bgp_pa_table_st>(destination);
    return !damaged(source, out->source) && !damaged(destination, out->destination);
}

void copy_direction(const Acct &a, const DirectionOut &out) {
    if (a.acct == nullptr) {
        return;
    }
    *out.req_configured = 1;
    *out.entry_configured = 1;
    if (a.source != nullptr) {
        copy_table(out.tables->fsbbd_source, a.source);
        *out.req_tables |= FIB_STATS_BGP_PA_SOURCE;
        *out.entry_source_configured = 1;
    }
    if (a.destination != nullptr) {
        copy_table(out.tables->fsbbd_destination, a.destination);
        *out.req_tables |= FIB_STATS_BGP_PA_DESTINATION;
        *out.entry_destination_configured = 1;
    }
}

// The loop every per-interface read and clear shares: under the window gate, each entry whose
// result the caller left 0, with the FIB protocol of the request's link type.
template <class Fn>
zerkno for_each_interface(uint32_t link_type, uint32_t count, const uint32_t *results, Fn &&fn) {
    if (const zerkno gate = fib_statistics_shm_lock(); gate != 0) {
        return gate;
    }
    const uint32_t proto = protocol_of_pkt_proto(link_type);
    for (uint32_t i = 0; i < count; ++i) {
        if (results[i] == 0) {
            fn(i, proto);
        }
    }
    fib_statistics_shm_unlock();
    return 0;
}

// ---- uRPF ----

// The MPLS uRPF counters of an MPLS extension (null when it has none); false when the extension
// or its counters are set but leave the windows.
template <class Counters>
bool mpls_counters(void *ext_word, Counters **out) {
    *out = nullptr;
    const auto *ext = any_window_record<const fib_idb_ext_mpls_st>(ext_word);
    if (ext == nullptr) {
        return ext_word == nullptr;
    }
    void *word = ext->rpf_counters;
    *out = any_window_record<Counters>(word);
    return !damaged(word, *out);
}

// The MPLS uRPF counters of both MPLS extensions into a zeroed extended entry.
zerkno read_mpls_rpf(ifhtype ifh, fib_statistics_bag_extended_rpf *entry) {
    if (const zerkno code = fib_idb_lock("mpls rpf stats get"); code != 0) {
        return code;
    }
    zerkno result = 0;
    const fib_idb_st *idb = fib_cl_idb_lookup(ifh);
    if (idb == nullptr) {
        result = FIB_STATS_RESULT_NOT_FOUND;
    } else {
        std::memset(entry, 0, kExtRpfSize);
        for (const uint8_t id : {kExtMplsOverIpv4, kExtMplsOverIpv6}) {
            const fib_mpls_rpf_counters_st *counters = nullptr;
            if (!mpls_counters(idb->ext[id], &counters)) {
                result = FIB_STATS_ZERK_BAD_ARG;
                break;
            }
            if (counters == nullptr) {
                continue;
            }
            entry->fsbl_rpf.fsbr_enable = 1;
            entry->fsbl_rpf.fsbr_drops += load(&counters->drops);
            entry->fsbl_multi_label_drops += load(&counters->multi_label_drops);
        }
    }
    fib_idb_unlock("mpls rpf stats get");
    return result;
}

zerkno clear_mpls_rpf(ifhtype ifh) {
    if (const zerkno code = fib_idb_lock("mpls rpf stats clear"); code != 0) {
        return code;
    }
    zerkno result = 0;
    const fib_idb_st *idb = fib_cl_idb_lookup(ifh);
    if (idb == nullptr) {
        result = FIB_STATS_RESULT_NOT_FOUND;
    } else {
        for (const uint8_t id : {kExtMplsOverIpv4, kExtMplsOverIpv6}) {
            fib_mpls_rpf_counters_st *counters = nullptr;
            if (!mpls_counters(idb->ext[id], &counters)) {
                result = FIB_STATS_ZERK_BAD_ARG;
                continue;
            }
            if (counters == nullptr) {
                continue;
            }
            store(&counters->drops, 0);
            store(&counters->multi_label_drops, 0);
        }
    }
    fib_idb_unlock("mpls rpf stats clear");
    return result;
}

// The plain image of an IP extension's uRPF record into the first 24 bytes of the entry.
zerkno read_ip_rpf(ifhtype ifh, uint32_t proto, fib_statistics_bag_rpf *entry) {
    const fib_idb_ext_base_st *ext = fib_cl_idb_ext_lookup(ifh, proto);
    if (ext == nullptr) {
        return FIB_STATS_RESULT_NOT_FOUND;
    }
    void *word = ip_part(ext)->urpf;
    if (word == nullptr) {
        entry->fsbr_enable = 0;
        return 0;
    }
    const auto *urpf = any_window_record<const fib_rpf_info_st>(word);
    if (urpf == nullptr) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    // All 24 bytes, word by word: the drops word grows under packet threads.
    const auto *from = reinterpret_cast<const uint64_t *>(&urpf->stats);
    uint64_t words[kRpfSize / 8];
    for (std::size_t w = 0; w < kRpfSize / 8; ++w) {
        words[w] = load(&from[w]);
    }
    std::memcpy(entry, words, kRpfSize);
    return 0;
}

// The shared loop of both uRPF reads; `extended` selects 40-byte entries.
zerkno get_rpf(fib_statistics_req_st *req, bool extended) {
    if (req->count == 0 || req->data == nullptr || req->ifhs == nullptr || req->results == nullptr) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    return for_each_interface(req->link_type, req->count, req->results, [&](uint32_t i, uint32_t proto) {
        void *entry =
            static_cast<uint8_t *>(req->data) + std::size_t{i} * (extended ? kExtRpfSize : kRpfSize);
        if (is_ip(proto)) {
            req->results[i] = read_ip_rpf(req->ifhs[i], proto, static_cast<fib_statistics_bag_rpf *>(entry));
        } else if (proto == FIB_PROTOCOL_MPLS) {
            req->results[i] =
                read_mpls_rpf(req->ifhs[i], static_cast<fib_statistics_bag_extended_rpf *>(entry));
        } else {
            FIB_REPORT("get rpf stats with invalid protocol %d", static_cast<int>(req->link_type));
        }
    });
}

}  // namespace

extern "C" {

zerkno fib_statistics_get_bgp_pa(fib_statistics_bgp_pa_req_st *req) {
    if (req == nullptr || req->count == 0 || req->size < FIB_STATS_BGP_PA_ENTRY_SIZE ||
        req->data == nullptr || req->ifhs == nullptr || req->results == nullptr) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    return for_each_interface(req->link_type, req->count, req->results, [&](uint32_t i, uint32_t proto) {
        const fib_idb_ext_base_st *ext = fib_cl_idb_ext_lookup(req->ifhs[i], proto);
        if (ext == nullptr) {
            req->results[i] = FIB_STATS_ZERK_NO_BGP_PA;
            return;
        }
        auto *entry = reinterpret_cast<fib_statistics_bag_bgp_pa *>(
            static_cast<uint8_t *>(req->data) + std::size_t{i} * FIB_STATS_BGP_PA_ENTRY_SIZE);
        const fib_idb_ext_ip_part_st *ip = ip_part(ext);
        Acct in;
        Acct out;
        if (!acct_of(ip->bgp_pa_in, &in) || !acct_of(ip->bgp_pa_out, &out)) {
            req->results[i] = FIB_STATS_ZERK_BAD_ARG;
            return;
        }
        req->results[i] = 0;
        entry->fsbb_ifhandle = req->ifhs[i];
        copy_direction(in, {&req->input_configured, &req->input_tables, &entry->fsbb_input_configured,
                        &entry->fsbb_input_source_configured, &entry->fsbb_input_destination_configured,
                        &entry->fsbb_input});
        copy_direction(out, {&req->output_configured, &req->output_tables, &entry->fsbb_output_configured,
                        &entry->fsbb_output_source_configured, &entry->fsbb_output_destination_configured,
                        &entry->fsbb_output});
    });
}

zerkno fib_statistics_clear_bgp_pa(fib_statistics_clear_req_st *req) {
    if (req == nullptr || req->count == 0 || req->ifhs == nullptr || req->results == nullptr) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    return for_each_interface(req->link_type, req->count, req->results, [&](uint32_t i, uint32_t proto) {
        const fib_idb_ext_base_st *ext = fib_cl_idb_ext_lookup(req->ifhs[i], proto);
        if (ext == nullptr) {
            req->results[i] = FIB_STATS_RESULT_NOT_FOUND;
            return;
        }
        const fib_idb_ext_ip_part_st *ip = ip_part(ext);
        for (void *record : {ip->bgp_pa_in, ip->bgp_pa_out}) {
            Acct a;
            if (!acct_of(record, &a)) {
                req->results[i] = FIB_STATS_ZERK_BAD_ARG;  // what lies in the windows is still cleared
            }
            zero_table(a.source);
            zero_table(a.destination);
        }
    });
}

zerkno fib_statistics_get_rpf(fib_statistics_req_st *req) {
    if (req == nullptr || req->link_type > 35) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    const uint32_t proto = protocol_of_pkt_proto(req->link_type);
    if (is_ip(proto) ? req->size < kRpfSize : proto != FIB_PROTOCOL_MPLS || req->size < kExtRpfSize) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    return get_rpf(req, proto == FIB_PROTOCOL_MPLS);
}

zerkno fib_statistics_get_ext_rpf(fib_statistics_req_st *req) {
    if (req == nullptr || req->size < kExtRpfSize) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    return get_rpf(req, true);
}

zerkno fib_statistics_clear_rpf(fib_statistics_clear_req_st *req) {
    if (req == nullptr || req->count == 0 || req->ifhs == nullptr || req->results == nullptr) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    return for_each_interface(req->link_type, req->count, req->results, [&](uint32_t i, uint32_t proto) {
        if (is_ip(proto)) {
            const fib_idb_ext_base_st *ext = fib_cl_idb_ext_lookup(req->ifhs[i], proto);
            if (ext == nullptr) {
                req->results[i] = FIB_STATS_RESULT_NOT_FOUND;
            } else if (void *word = ip_part(ext)->urpf; word == nullptr) {
                req->results[i] = FIB_STATS_RESULT_NO_URPF;
            } else if (auto *urpf = any_window_record<fib_rpf_info_st>(word); urpf == nullptr) {
                req->results[i] = FIB_STATS_ZERK_BAD_ARG;
            } else {
                store(&urpf->stats.fsbr_drops, 0);
            }
        } else if (proto == FIB_PROTOCOL_MPLS) {
            req->results[i] = clear_mpls_rpf(req->ifhs[i]);
        } else {
            FIB_REPORT("clear rpf stats with invalid protocol %d", static_cast<int>(req->link_type));
        }
    });
}

}  // extern "C"
