// What the benchmarks that measure against DPDK's rte_lpm share: the DPDK environment's start-up
// (no huge pages, no PCI, 4 GB of ordinary memory) and one deterministic Internet-like IPv4
// table with its destinations, so every program looks up the same prefixes and addresses.
#pragma once

#include <rte_eal.h>
#include <rte_lpm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace lpm_peer {

struct Prefix {
    std::uint32_t addr;  // host order, masked
    std::uint8_t len;
};

inline std::uint32_t mask_of(std::uint32_t len) { return len == 0 ? 0 : ~std::uint32_t{0} << (32 - len); }

inline void be32(std::uint32_t v, std::uint8_t *out) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

// About 60% /24, then /22, /23, /21, /20, /19, /16, the rest spread over /8../32.
inline std::uint32_t draw_len(std::mt19937_64 &rng) {
    const std::uint32_t r = static_cast<std::uint32_t>(rng() % 1000);
    if (r < 600) return 24;
    if (r < 700) return 22;
    if (r < 780) return 23;
    if (r < 840) return 21;
    if (r < 890) return 20;
    if (r < 920) return 19;
    if (r < 950) return 16;
    return 8 + static_cast<std::uint32_t>(rng() % 25);  // /8../32
}

// The first n prefixes of one sequence (duplicates skipped): a smaller table is the start of a
// larger one.
inline std::vector<Prefix> prefixes(std::size_t n) {
    std::vector<Prefix> out;
    out.reserve(n);
    std::unordered_set<std::uint64_t> seen;
    std::mt19937_64 rng(20240909);
    while (out.size() < n) {
        const std::uint32_t len = draw_len(rng);
        const std::uint32_t addr = static_cast<std::uint32_t>(rng()) & mask_of(len);
        if (seen.insert(std::uint64_t{addr} << 6 | len).second) {
            out.push_back({addr, static_cast<std::uint8_t>(len)});
        }
    }
    return out;
}

// count destinations for the first n prefixes of p: mode 0 uniform over the address space,
// mode 1 inside a random one of those prefixes (every lookup finds a route).
inline std::vector<std::uint32_t> destinations(const std::vector<Prefix> &p, std::size_t n, int mode,
                                               std::size_t count) {
    std::vector<std::uint32_t> d(count);
    std::mt19937_64 rng(77 + n + static_cast<std::size_t>(mode));
    for (auto &a : d) {
        const std::uint32_t r = static_cast<std::uint32_t>(rng());
        if (mode == 0) {
            a = r;
        } else {
            const Prefix &q = p[rng() % n];
            a = q.addr | (r & ~mask_of(q.len));
        }
    }
    return d;
}

// An rte_lpm of the first n prefixes of p, prefix i with next hop nh_of(i) (below 2^24); NULL
// after a message when DPDK refuses.
template <typename NhOf>
rte_lpm *build_lpm(const char *name, const std::vector<Prefix> &p, std::size_t n, NhOf nh_of) {
    rte_lpm_config conf{};
    conf.max_rules = static_cast<std::uint32_t>(n);
    conf.number_tbl8s = static_cast<std::uint32_t>(n / 8 + 1024);
    rte_lpm *lpm = rte_lpm_create(name, 0, &conf);
    if (lpm == nullptr) {
        std::fprintf(stderr, "rte_lpm_create %s failed\n", name);
        return nullptr;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (rte_lpm_add(lpm, p[i].addr, p[i].len, static_cast<std::uint32_t>(nh_of(i))) != 0) {
            std::fprintf(stderr, "rte_lpm_add %zu failed\n", i);
            rte_lpm_free(lpm);
            return nullptr;
        }
    }
    return lpm;
}

// Starts the DPDK environment without PCI devices; false after a message. Once per process (the
// arguments stay alive: the environment may keep pointers into them). Huge pages only when the
// FIB windows get them too (PLAT_HUGETLB_DIR names a hugetlbfs mount), so that both sides of a
// comparison run on the same pages. The runtime files get a prefix of their own per program, so
// a DPDK program running beside does not stop it.
inline bool eal_start(const char *program) {
    const char *huge = std::getenv("PLAT_HUGETLB_DIR");
    static std::vector<std::string> args;
    args = {program, "--no-pci", "--log-level=error", std::string("--file-prefix=fwd_") + program};
    if (huge != nullptr && *huge != '\0') {
        args.insert(args.end(), {"--huge-dir", huge, "-m", "1024"});
    } else {
        args.insert(args.end(), {"--no-huge", "-m", "4096"});
    }
    static std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (rte_eal_init(static_cast<int>(args.size()), argv.data()) < 0) {
        std::fprintf(stderr, "rte_eal_init failed\n");
        return false;
    }
    return true;
}

}  // namespace lpm_peer
