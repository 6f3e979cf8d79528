// A client process of the AIB tests: a program of its own that maps the AIB tables the test's
// server process made (the window "aib" under the inherited PLAT_SHM_PREFIX) and does one thing,
// reporting on standard output.
//   map                          aib_map_table(2) twice and (3): "map 0 0 22 mapped 0 tx rx same"
//   lookup <ifh> <ipv4> <proto> <flags>   "found <walk key>" or "none" (RX table when flags bit 1)
//   alloc <n>                    n entries from the entry pool: "count <entry count>"
//   init-mutex                   after the set-up only, "init <code>" of the external-data
//                                mutex's initialisation
//   ext-lock-die                 takes the external-data mutex and ends holding it
//   ext-trylock                  "trylock <code>" on the external-data mutex (unlocked after)
//   window-lock-die              takes the window lock and ends holding it: "locked 0 pid <pid>"
//   lockloop <ifh> <ipv4> <n> <keep>   attaches to the TX entry, runs n lock/unlock pairs, then
//                                keeps `keep` locks: "refcount <own count>"
//   clear                        aib_clear_refcounts: "clear <code>"
// With AIB_HELPER_NAME set, the process takes that name (before anything reads it).
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adjclient.h"
#include "plat/pagebay.h"
#include "plat/testing.h"

namespace {

aib_shm_hdr_st *header() {
    void *start = nullptr;
    std::uint32_t id = 0;
    return pagebay_open("aib", 0, 0, 0, AIB_SHM_HDR_SIZE, &start, &id) == 0
               ? static_cast<aib_shm_hdr_st *>(start)
               : nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        return 2;
    }
    const char *cmd = argv[1];
    if (const char *name = std::getenv("AIB_HELPER_NAME")) {
        plat::testing::set_process_name(name);
    }
    if (std::strcmp(cmd, "map") == 0) {
        const zerkno a = aib_map_table(AIB_MAP_BOTH);
        aib_adj_tbl_st *tx = aib_tx_table;
        aib_adj_tbl_st *rx = aib_rx_table;
        const zerkno b = aib_map_table(AIB_MAP_BOTH);
        const int mapped = aib_shm_table_mapped();
        const zerkno c = aib_map_table(3);
        std::printf("map %u %u %u mapped %d %d tx %p rx %p same %d\n", a, b, c, mapped,
                    aib_shm_table_mapped(), static_cast<void *>(tx), static_cast<void *>(rx),
                    tx == aib_tx_table && rx == aib_rx_table);
        return 0;
    }
    if (std::strcmp(cmd, "init-mutex") == 0) {
        aib_shm_init();  // the set-up only: mapping would take the window lock
        std::printf("init %u\n", aib_init_revive_reg_ext_data_posix_robust_mutex());
        return 0;
    }
    if (aib_map_table(AIB_MAP_BOTH) != 0) {
        std::printf("map failed\n");
        return 1;
    }
    if (std::strcmp(cmd, "lookup") == 0 && argc == 6) {
        aib_l3addr_st key{};
        inet_pton(AF_INET, argv[3], key.addr);
        key.length = 4;
        const auto flags = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 0));
        const aib_entry_st *e =
            adjclient_adj_tbl_lookup((flags & AIB_FLAG_RX) != 0 ? aib_rx_table : aib_tx_table,
                                     static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)), &key,
                                     static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 0)), flags);
        if (e == nullptr) {
            std::printf("none\n");
        } else {
            std::printf("found %lu\n", static_cast<unsigned long>(e->walk_key));
        }
        return 0;
    }
    if (std::strcmp(cmd, "lockloop") == 0 && argc == 6) {
        const aib_l3addr_st key = [&] {
            aib_l3addr_st k{};
            inet_pton(AF_INET, argv[3], k.addr);
            k.length = 4;
            return k;
        }();
        aib_entry_st *e = adjclient_adj_tbl_lookup(
            aib_tx_table, static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)), &key, 0, 0);
        adj_bundle_st *b = adj_own_bundle_from_base(e);
        if (b == nullptr) {
            std::printf("no entry\n");
            return 1;
        }
        const long n = std::strtol(argv[4], nullptr, 10);
        const long keep = std::strtol(argv[5], nullptr, 10);
        for (long i = 0; i < n; ++i) {
            if (b->lock(e) == AIB_REFCOUNT_NONE || b->unlock(e) == AIB_REFCOUNT_NONE) {
                std::printf("failed at %ld\n", i);
                return 1;
            }
        }
        for (long i = 0; i < keep; ++i) {
            b->lock(e);
        }
        std::printf("refcount %u\n", b->get_refcount(e));
        return 0;
    }
    if (std::strcmp(cmd, "clear") == 0) {
        std::printf("clear %u\n", aib_clear_refcounts());
        return 0;
    }
    if (std::strcmp(cmd, "alloc") == 0 && argc == 3) {
        const long n = std::strtol(argv[2], nullptr, 10);
        for (long i = 0; i < n; ++i) {
            aib_entry_st *e = nullptr;
            if (aib_entry_malloc(&e) != 0) {
                return 1;
            }
        }
        std::printf("count %u\n", aib_entry_get_cnt());
        return 0;
    }
    if (std::strcmp(cmd, "ext-lock-die") == 0) {
        std::printf("locked %u\n", aib_ext_data_lock());
        std::fflush(stdout);
        _exit(0);
    }
    if (std::strcmp(cmd, "ext-trylock") == 0) {
        aib_shm_hdr_st *h = header();
        if (h == nullptr) {
            return 1;
        }
        const int rc = pthread_mutex_trylock(&h->ext_mutex);
        std::printf("trylock %d\n", rc);
        if (rc == 0) {
            pthread_mutex_unlock(&h->ext_mutex);
        }
        return 0;
    }
    if (std::strcmp(cmd, "window-lock-die") == 0) {
        std::printf("locked %u pid %ld\n", aib_pagebay_lock(), static_cast<long>(getpid()));
        std::fflush(stdout);
        _exit(0);
    }
    return 2;
}
