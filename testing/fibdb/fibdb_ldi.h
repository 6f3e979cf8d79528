// Load-info graphs in a FIB window, as the FIB manager builds them: leaves over LDIs (one or
// more levels, class-based, chained), path lists over next hops, tunnel endpoints with their
// encapsulation entries and LISP RLOCs. Objects live in the window of one protocol slot.
// Also a scripted platform hash, so that a test says which bucket each level takes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fib_ldi.h"
#include "fib_plat_funcs.h"
#include "fibdb/fibdb.h"

namespace fib::testing {

struct PbtsEntry {
    std::uint8_t coffset;
    std::uint8_t cpaths;                         // bucket count
    bool match;                                  // match the class list
    std::uint8_t pexp;                           // pseudo EXP: 0 default, 8 second fallback
    std::initializer_list<std::uint8_t> values;  // listed classes
};

class LdiDb {
public:
    explicit LdiDb(FibDb &db, std::uint32_t slot = FIB_PROTOCOL_IPV4) : db_(db), slot_(slot) {}

    // Zeroed window memory with a header of data type `type`.
    fib_base_st *object(std::uint8_t type, std::size_t size, std::uint32_t flags = 0);
    // Bytes in the window holding `data`.
    std::uint8_t *bytes(std::initializer_list<std::uint8_t> data);

    // A next hop on `ifh` (remote, IPv4 address protocol unless `type_word` says otherwise).
    fib_nh_base_st *nh(std::uint32_t ifh, std::uint32_t type_word = 1u << 3);
    // A glean next hop (special, type 4).
    fib_nh_base_st *glean_nh(std::uint32_t ifh);

    // A path list with one path per object: the path on `ifhs[i]` (0 when not given), its entry
    // naming the object with flag 0x2 (a null object leaves the entry empty).
    fib_path_list_st *path_list(std::initializer_list<fib_base_st *> objs, std::uint32_t flags = 0,
                                std::initializer_list<std::uint32_t> ifhs = {});

    // An LDI of `depth` with one next-hop entry per child; bucket b names entry buckets[b]
    // (one bucket per entry when not given).
    fib_loadinfo_st *ldi(std::initializer_list<fib_base_st *> children, std::uint8_t depth = 0,
                         std::uint32_t flags = 0, std::initializer_list<std::uint8_t> buckets = {});
    fib_ldi_nh_entry_st *entry(fib_loadinfo_st *ldi, std::uint32_t i) {
        return fib_ldi_nh_entries(ldi->nh_array) + i;
    }
    // The class table of a class-based LDI (flag `pbts enabled` is set).
    fib_pbts_class_tbl_st *pbts(fib_loadinfo_st *ldi, std::initializer_list<PbtsEntry> entries);

    fib_leaf_st *leaf(fib_loadinfo_st *ldi, std::uint32_t flags = 0, fib_path_list_st *pl = nullptr);
    // An LSPA (17) or SR6A (63) of `count` entries: `entry_data` points at an array of entry
    // pointers in the window, all null until the test fills them.
    fib_lbl_ext_st *label_ext(std::uint8_t type, std::uint16_t count);

    // A leaf over `levels` recursive LDIs (each one entry, a leaf of the next level), the last
    // naming `bottom`; every LDI carries `label_ext` on its array when given. The top LDI's
    // depth is `top_depth` (levels - 1 when negative).
    fib_leaf_st *recursive(std::uint32_t levels, fib_base_st *bottom, int top_depth = -1,
                           fib_lbl_ext_st *label_ext = nullptr);

    // A recursive next hop of `pfx` resolving through `leaf` (none: no path list).
    fib_rnh_st *rnh(std::uint16_t protocol, const std::uint8_t *addr, fib_leaf_st *leaf);
    // A tunnel endpoint with `entries` encapsulation entries (entry i's first byte is i); it
    // resolves through its next hop's leaf when `resolves`.
    fib_tunnel_endpoint_st *tunnel_endpoint(fib_rnh_st *rnh, const std::uint8_t *src, std::uint32_t entries,
                                            bool resolves = true);
    // A LISP RLOC of address protocol `proto` to `dst` from `src`, resolving through the next
    // hop's leaf when `resolves`.
    fib_lisp_rloc_st *lisp_rloc(fib_rnh_st *rnh, std::uint16_t proto, const std::uint8_t *src,
                                const std::uint8_t *dst, bool resolves = true);

private:
    FibDb &db_;
    std::uint32_t slot_;
};

// The platform hash answers, in turn, the bucket indexes given (then 0); the slot is restored
// at the end of the scope. The answers are per thread.
class LbaScript {
public:
    explicit LbaScript(std::initializer_list<std::uint32_t> picks);
    ~LbaScript();
    LbaScript(const LbaScript &) = delete;
    LbaScript &operator=(const LbaScript &) = delete;
    // Further answers.
    static void push(std::initializer_list<std::uint32_t> picks);
    // Calls that reached the platform slot on this thread, and the last bucket count asked.
    static std::uint32_t calls();
    static std::uint32_t last_max();

private:
    fib_platform_lba_fn saved_;
};

// A deterministic platform hash over the tuple (for flows of many addresses): a mix of the
// IPv4 addresses modulo the bucket count.
zerkno lba_mix(std::uint32_t pkt_proto_id, fib_lb_tuple_st *tuple, std::uint32_t lbl_type,
               std::uint32_t lbl_lvl, std::uint32_t max_idx, std::uint32_t *hash);

}  // namespace fib::testing
