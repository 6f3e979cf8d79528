// What the software path spends per packet to learn a flow and hash it: the packet details
// (slot 45), the load-balancing inputs of the lookup (slot 47) and the flow hash (slot 8,
// fib_proto_ldi_hash, down to the platform's load-balancing slot), beside DPDK's packet-type
// parser rte_net_get_ptype on mbufs holding the same bytes, in the same run.
//
// Three packet kinds, 256 flows each (addresses, ports and labels vary per flow):
//   ipv4_tcp   IPv4 / TCP / 64 bytes
//   ipv6_srh   IPv6 / SRH (3 segments, 2 left) / TCP / 64 bytes
//   mpls3      three labels / IPv4 / UDP / 64 bytes
// One packet per iteration, so the time per iteration is the time per packet:
//   Ours/Full/<kind>      slots 45 + 47 + 8, as the forwarding path calls them (the lookup's
//                         load-balancing block cleared per packet, as a new lookup has it)
//   Ours/Details/<kind>   slot 45 alone
//   Ours/LbaInfo/<kind>   slot 47 alone (it parses the packet again through slot 45)
//   Ours/Hash/<kind>      slot 8 alone, on inputs prepared beforehand
//   Dpdk/Ptype/<kind>     rte_net_get_ptype(m, &lens, RTE_PTYPE_ALL_MASK)
//   Dpdk/PtypeHash/<kind> the same, then a CRC32 over the addresses and ports it located (over
//                         the top three label entries for MPLS, where the parser stops)
// The platform's load-balancing slot is a stand-in: CRC32 (SSE4.2, rte_hash_crc) over the
// tuple's addresses, protocol and ports, modulo the bucket count. At the end a table gives
// CPU ns/packet and the ratio of Ours/Full to Dpdk/Ptype (medians when --benchmark_repetitions
// is given; CPU time, so that a shared machine's preemption counts less). The mbufs carry an Ethernet header
// in front of the bytes (DPDK parses from layer 2).
//
// The DPDK environment runs without huge pages: --no-huge --no-pci -m 256.
#include <benchmark/benchmark.h>
#include <rte_eal.h>
#include <rte_ether.h>
#include <rte_hash_crc.h>
#include <rte_mbuf.h>
#include <rte_mbuf_ptype.h>
#include <rte_net.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fib_plat_funcs.h"
#include "fib_proto_ops.h"
#include "fibdb/fibdb.h"
#include "packets.h"
#include "plat/pak.h"
#include "plat/testing_shm.h"

namespace {

enum Kind { kV4Tcp, kV6Srh, kMpls3, kKinds };
const char *const kKindNames[kKinds] = {"ipv4_tcp", "ipv6_srh", "mpls3"};
constexpr fib_protocol_type kProto[kKinds] = {FIB_PROTOCOL_IPV4, FIB_PROTOCOL_IPV6, FIB_PROTOCOL_MPLS};
constexpr std::uint16_t kEtherType[kKinds] = {0x0800, 0x86DD, 0x8847};
constexpr std::size_t kFlows = 256;  // a power of two
constexpr std::uint32_t kRouterId = 0x0a000001;
constexpr std::uint32_t kBuckets = 16;

// The program's windows live under a prefix of its own process; what a killed run left goes at
// start, the rest at exit.
const plat::testing::ShmProcessScope g_shm_scope{"/packet_ops_bench_"};

struct Flows {
    std::vector<pak_wirepath_type *> paks;
    std::vector<rte_mbuf *> mbufs;
    // Inputs of the hash alone, prepared by slots 45 and 47.
    std::vector<fib_pak_details_st> details;
    std::vector<fib_lb_arg_st> args;
};
Flows g_flows[kKinds];

std::string hex(std::size_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%zx", v);
    return buf;
}

pkt::Builder flow(Kind kind, std::size_t i) {
    const auto port = static_cast<std::uint16_t>(1024 + i);
    switch (kind) {
        case kV4Tcp:
            return pkt::Builder()
                .ipv4({.src = "10.1.0." + std::to_string(i),
                       .dst = "192.0.2." + std::to_string((i * 7) & 0xff)})
                .tcp({.sport = port, .dport = 80})
                .payload(64);
        case kV6Srh:
            return pkt::Builder()
                .ipv6({.src = "2001:db8:1::" + hex(i + 1),
                       .dst = "2001:db8:ff::3",
                       .flow_label = static_cast<std::uint32_t>(0x100 + i)})
                .srh({.segments = {"2001:db8:ff::1", "2001:db8:ff::2", "2001:db8:ff::3"}, .segments_left = 2})
                .tcp({.sport = port, .dport = 443})
                .payload(64);
        default:
            return pkt::Builder()
                .mpls(static_cast<std::uint32_t>(16 + i))
                .mpls(1000)
                .mpls(static_cast<std::uint32_t>(2000 + (i & 15)))
                .ipv4({.src = "10.2.0." + std::to_string(i), .dst = "198.51.100.9"})
                .udp({.sport = port, .dport = 4789})
                .payload(64);
    }
}

// The platform's load-balancing slot.
zerkno plat_lba(std::uint32_t pkt_proto_id, fib_lb_tuple_st *tuple, std::uint32_t, std::uint32_t,
                std::uint32_t max_idx, std::uint32_t *hash) {
    const auto *t = reinterpret_cast<const std::uint8_t *>(tuple);
    std::uint32_t h = rte_hash_crc(t + 8, 36, pkt_proto_id);  // addresses (or label) and flow label
    h = rte_hash_crc(t + 112, 8, h);                          // protocol, ports
    tuple->hash_output = h;
    *hash = max_idx != 0 ? h % max_idx : 0;
    return 0;
}

// The three operations for one packet; the hash (or ~0 when an operation failed).
inline std::uint32_t details_and_hash(fib_protocol_type proto, pak_wirepath_type *pak,
                                      fib_lookup_param_st &lp) {
    fib_pak_details_st d = {};
    if (fib_proto_pak_get_details(proto, pak, &d) != 0) {
        return ~0u;
    }
    lp.flp_pak = pak;
    lp.flp_lb_args = {};
    if (fib_proto_pak_get_lba_info(proto, &lp) != 0) {
        return ~0u;
    }
    fib_lba_info_st &info = lp.flp_lb_args.info;
    const void *src = d.src;
    const void *dst = d.dst;
    if (proto == FIB_PROTOCOL_MPLS) {  // the MPLS hash takes the argument block as its source
        src = &lp.flp_lb_args;
        dst = nullptr;
        info.payload = lp.flp_lb_args.payload_proto_id != FIB_PKT_PROTO_MPLS ? 1 : 0;
    }
    zerkno err = 0;
    const std::uint32_t h =
        fib_proto_ldi_hash(proto, src, dst, &info, nullptr, kRouterId, kBuckets, 0, 0, &err);
    return err == 0 ? h : ~0u;
}

void BM_OursFull(benchmark::State &state, Kind kind) {
    const Flows &f = g_flows[kind];
    fib_lookup_param_st lp = {};
    std::size_t i = 0;
    std::uint32_t sink = 0;
    for (auto _ : state) {
        sink += details_and_hash(kProto[kind], f.paks[i++ & (kFlows - 1)], lp);
    }
    benchmark::DoNotOptimize(sink);
}

void BM_OursDetails(benchmark::State &state, Kind kind) {
    const Flows &f = g_flows[kind];
    std::size_t i = 0;
    std::uint32_t sink = 0;
    for (auto _ : state) {
        fib_pak_details_st d = {};
        sink += fib_proto_pak_get_details(kProto[kind], f.paks[i++ & (kFlows - 1)], &d);
        sink += d.src_port;
    }
    benchmark::DoNotOptimize(sink);
}

void BM_OursLbaInfo(benchmark::State &state, Kind kind) {
    const Flows &f = g_flows[kind];
    fib_lookup_param_st lp = {};
    std::size_t i = 0;
    std::uint32_t sink = 0;
    for (auto _ : state) {
        lp.flp_pak = f.paks[i++ & (kFlows - 1)];
        lp.flp_lb_args = {};
        sink += fib_proto_pak_get_lba_info(kProto[kind], &lp);
        sink += lp.flp_lb_args.info.src_port;
    }
    benchmark::DoNotOptimize(sink);
}

void BM_OursHash(benchmark::State &state, Kind kind) {
    Flows &f = g_flows[kind];
    const fib_protocol_type proto = kProto[kind];
    std::size_t i = 0;
    std::uint32_t sink = 0;
    for (auto _ : state) {
        const std::size_t n = i++ & (kFlows - 1);
        fib_lb_arg_st &args = f.args[n];
        const bool mpls = proto == FIB_PROTOCOL_MPLS;
        zerkno err = 0;
        sink += fib_proto_ldi_hash(proto, mpls ? static_cast<const void *>(&args) : f.details[n].src,
                                   mpls ? nullptr : f.details[n].dst, &args.info, nullptr, kRouterId,
                                   kBuckets, 0, 0, &err);
    }
    benchmark::DoNotOptimize(sink);
}

void BM_DpdkPtype(benchmark::State &state, Kind kind) {
    const Flows &f = g_flows[kind];
    std::size_t i = 0;
    std::uint32_t sink = 0;
    for (auto _ : state) {
        rte_net_hdr_lens lens;
        sink += rte_net_get_ptype(f.mbufs[i++ & (kFlows - 1)], &lens, RTE_PTYPE_ALL_MASK);
        sink += lens.l3_len;
    }
    benchmark::DoNotOptimize(sink);
}

// The packet type, then a CRC32 over the addresses and the ports it located.
inline std::uint32_t ptype_and_hash(const rte_mbuf *m) {
    rte_net_hdr_lens lens;
    const std::uint32_t pt = rte_net_get_ptype(m, &lens, RTE_PTYPE_ALL_MASK);
    const auto *p = rte_pktmbuf_mtod(m, const std::uint8_t *);
    std::uint32_t h;
    if (RTE_ETH_IS_IPV4_HDR(pt)) {
        h = rte_hash_crc(p + lens.l2_len + 12, 8, 0);
    } else if (RTE_ETH_IS_IPV6_HDR(pt)) {
        h = rte_hash_crc(p + lens.l2_len + 8, 32, 0);
    } else {
        // DPDK stops at the label stack (and does not say how deep it is): its top three entries.
        h = rte_hash_crc(p + RTE_ETHER_HDR_LEN, 12, 0);
    }
    const std::uint32_t l4 = pt & RTE_PTYPE_L4_MASK;
    if (l4 == RTE_PTYPE_L4_TCP || l4 == RTE_PTYPE_L4_UDP) {
        std::uint32_t ports;
        std::memcpy(&ports, p + lens.l2_len + lens.l3_len, 4);
        h = rte_hash_crc_4byte(ports, h);
    }
    return h % kBuckets;
}

void BM_DpdkPtypeHash(benchmark::State &state, Kind kind) {
    const Flows &f = g_flows[kind];
    std::size_t i = 0;
    std::uint32_t sink = 0;
    for (auto _ : state) {
        sink += ptype_and_hash(f.mbufs[i++ & (kFlows - 1)]);
    }
    benchmark::DoNotOptimize(sink);
}

// Builds the flows of every kind: stand-in packets and mbufs of the same bytes. Every packet is
// checked once through the operations and DPDK's parser, so the timed loops run the paths
// that succeed.
bool make_flows(rte_mempool *pool) {
    fib_lookup_param_st lp = {};
    for (int k = 0; k < kKinds; ++k) {
        const Kind kind = static_cast<Kind>(k);
        Flows &f = g_flows[k];
        for (std::size_t i = 0; i < kFlows; ++i) {
            const pkt::Builder b = flow(kind, i);
            const std::vector<std::uint8_t> bytes = b.bytes();
            f.paks.push_back(b.pak());
            rte_mbuf *m = rte_pktmbuf_alloc(pool);
            if (m == nullptr) {
                return false;
            }
            auto *data = reinterpret_cast<std::uint8_t *>(
                rte_pktmbuf_append(m, static_cast<std::uint16_t>(RTE_ETHER_HDR_LEN + bytes.size())));
            if (data == nullptr) {
                return false;
            }
            const std::uint8_t eth[RTE_ETHER_HDR_LEN] = {0x02,
                                                         0,
                                                         0,
                                                         0,
                                                         0,
                                                         2,
                                                         0x02,
                                                         0,
                                                         0,
                                                         0,
                                                         0,
                                                         1,
                                                         static_cast<std::uint8_t>(kEtherType[k] >> 8),
                                                         static_cast<std::uint8_t>(kEtherType[k])};
            std::memcpy(data, eth, sizeof eth);
            std::memcpy(data + RTE_ETHER_HDR_LEN, bytes.data(), bytes.size());
            f.mbufs.push_back(m);

            if (details_and_hash(kProto[k], f.paks.back(), lp) == ~0u) {
                std::fprintf(stderr, "%s flow %zu: the operations failed\n", kKindNames[k], i);
                return false;
            }
            fib_pak_details_st d = {};
            fib_proto_pak_get_details(kProto[k], f.paks.back(), &d);
            f.details.push_back(d);
            if (kind == kMpls3) {
                lp.flp_lb_args.info.payload = 1;
            }
            f.args.push_back(lp.flp_lb_args);
        }
        rte_net_hdr_lens lens = {};
        const std::uint32_t pt = rte_net_get_ptype(f.mbufs[0], &lens, RTE_PTYPE_ALL_MASK);
        std::fprintf(stderr, "%-8s %3zu bytes; rte_net_get_ptype: 0x%08x l2 %u l3 %u l4 %u\n", kKindNames[k],
                     f.mbufs[0]->pkt_len - RTE_ETHER_HDR_LEN, pt, lens.l2_len, lens.l3_len, lens.l4_len);
    }
    return true;
}

// Prints the runs as the console does, then ns/packet of the full path against DPDK's parser.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) {
                continue;
            }
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type != Run::RT_Iteration && !median) {
                continue;
            }
            Figure &fig = figures_[r.run_name.function_name];
            if (median || !fig.median) {
                fig.ns = r.GetAdjustedCPUTime();
                fig.median = median;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-10s %12s %12s %14s %12s %16s\n", "packet", "ours ns/pkt", "ptype ns/pkt",
                    "ours / ptype", "ptype+hash", "ours / ptype+hash");
        for (const char *kind : kKindNames) {
            const double ours = ns("Ours/Full/", kind);
            const double ptype = ns("Dpdk/Ptype/", kind);
            const double ptype_hash = ns("Dpdk/PtypeHash/", kind);
            if (ours <= 0 || ptype <= 0) {
                continue;
            }
            std::printf("%-10s %12.1f %12.1f %14.2f %12.1f %16.2f\n", kind, ours, ptype, ours / ptype,
                        ptype_hash, ptype_hash > 0 ? ours / ptype_hash : 0.0);
        }
    }

private:
    struct Figure {
        double ns = 0;
        bool median = false;
    };
    double ns(const std::string &prefix, const char *kind) const {
        const auto it = figures_.find(prefix + kind);
        return it == figures_.end() ? 0 : it->second.ns;
    }
    std::map<std::string, Figure> figures_;
};

void register_all() {
    for (int k = 0; k < kKinds; ++k) {
        const Kind kind = static_cast<Kind>(k);
        const std::string name = kKindNames[k];
        benchmark::RegisterBenchmark(("Ours/Full/" + name).c_str(), BM_OursFull, kind);
        benchmark::RegisterBenchmark(("Ours/Details/" + name).c_str(), BM_OursDetails, kind);
        benchmark::RegisterBenchmark(("Ours/LbaInfo/" + name).c_str(), BM_OursLbaInfo, kind);
        benchmark::RegisterBenchmark(("Ours/Hash/" + name).c_str(), BM_OursHash, kind);
        benchmark::RegisterBenchmark(("Dpdk/Ptype/" + name).c_str(), BM_DpdkPtype, kind);
        benchmark::RegisterBenchmark(("Dpdk/PtypeHash/" + name).c_str(), BM_DpdkPtypeHash, kind);
    }
}

}  // namespace

int main(int argc, char **argv) {
    char arg0[] = "packet_ops_bench";
    char a1[] = "--no-huge";
    char a2[] = "--no-pci";
    char a3[] = "-m";
    char a4[] = "256";
    char a5[] = "--log-level=error";
    char *eal_argv[] = {arg0, a1, a2, a3, a4, a5, nullptr};
    if (rte_eal_init(6, eal_argv) < 0) {
        std::fprintf(stderr, "rte_eal_init failed\n");
        return 1;
    }
    rte_mempool *pool = rte_pktmbuf_pool_create("packet_ops", 2 * kKinds * kFlows, 0, 0,
                                                RTE_MBUF_DEFAULT_BUF_SIZE, static_cast<int>(rte_socket_id()));
    if (pool == nullptr) {
        std::fprintf(stderr, "rte_pktmbuf_pool_create failed\n");
        rte_eal_cleanup();
        return 1;
    }
    int rc = 0;
    {
        // The flow hash reads the load-balancing configuration of the common window, which the
        // library reads once the process is bound as a client.
        fib::testing::FibDb db;
        if (db.status() != 0 || db.enable_tries() != 0) {
            std::fprintf(stderr, "cannot create the FIB windows\n");
            rc = 1;
        } else {
            db.lba_cfg(0x3f);
            fib_plat_funcs.fpf_lba_funcp = plat_lba;
            if (!make_flows(pool)) {
                rc = 1;
            } else {
                register_all();
                benchmark::Initialize(&argc, argv);
                if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
                    rc = 1;
                } else {
                    RatioReporter reporter;
                    benchmark::RunSpecifiedBenchmarks(&reporter);
                }
                benchmark::Shutdown();
            }
        }
        for (Flows &f : g_flows) {
            for (pak_wirepath_type *p : f.paks) {
                pak_wirepath_return_buffer(p);
            }
            for (rte_mbuf *m : f.mbufs) {
                rte_pktmbuf_free(m);
            }
        }
    }  // removes the windows
    rte_mempool_free(pool);
    rte_eal_cleanup();
    return rc;
}
