// The AIB server of the tests: it creates the window "aib", runs the library's set-up and table
// routines in its process, and builds the entries a test asks for, linked the way the server
// links them (built fully, then published with one store under the window lock).
//
//   AibDb db;
//   aib_entry_st *e = db.entry(db.rx(), 0x100, ipv4_key("10.0.0.1"), 12, AIB_FLAG_RX, {.walk_key = 5});
//   db.client_data(e, {1, 2, 3}, 4);
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

#include "adjclient.h"

namespace aib::testing {

// Keys of lookups and entries.
aib_l3addr_st ipv4_key(const char *dotted);
aib_l3addr_st ipv6_key(const char *text);
aib_l3addr_st link_key(std::uint32_t ifh);
// Any bytes with any length byte (the bytes beyond 16 are not kept).
aib_l3addr_st raw_key(std::initializer_list<std::uint8_t> bytes, std::uint8_t length);

// What an entry carries beside its key.
struct Adj {
    std::uint64_t walk_key = 0;
    std::vector<std::uint8_t> rewrite = {};
    std::int16_t adj_id = 0;
    bool on_interface = false;  // also in the adjacency tree of its interface
    bool at_head = false;       // first of its chain (by default: last)
};

class AibDb {
public:
    // Creates and attaches the window of `window_size` bytes; runs the set-up and initialises
    // the external-data mutex.
    explicit AibDb(std::size_t window_size = std::size_t{64} << 20);
    ~AibDb();
    AibDb(const AibDb &) = delete;
    AibDb &operator=(const AibDb &) = delete;

    // 0 when the window exists and the set-up ran.
    std::uint32_t status() const { return status_; }
    aib_shm_hdr_st *header() const { return header_; }
    std::uint32_t window_id() const { return aib_get_pagebay_id(); }

    // The table of that type, created on first use; null on failure.
    aib_adj_tbl_st *table(std::uint32_t type);
    aib_adj_tbl_st *tx() { return table(AIB_TABLE_TX); }
    aib_adj_tbl_st *rx() { return table(AIB_TABLE_RX); }

    // An entry from the entry pool, linked into its bucket (the row's largest walk key kept);
    // null on failure.
    aib_entry_st *entry(aib_adj_tbl_st *table, std::uint32_t ifh, const aib_l3addr_st &key,
                        std::uint8_t proto, std::uint32_t flags, const Adj &adj = {});
    // The same, on the table's extra chain instead of a bucket.
    aib_entry_st *extra_entry(aib_adj_tbl_st *table, std::uint32_t ifh, const aib_l3addr_st &key,
                              std::uint8_t proto, std::uint32_t flags, const Adj &adj = {});
    // Unlinks the entry (chain, interface tree) and frees it.
    void remove(aib_adj_tbl_st *table, aib_entry_st *entry);

    // The interface's object in the interface database (tree made on first use); null on failure.
    aib_idb_st *interface(std::uint32_t ifh);
    // Puts the entry into its interface's adjacency tree.
    bool attach(aib_entry_st *entry);

    // Client data block of `data` (stored length `stored_length`, by default the data's size)
    // with the entry's external type; null on failure.
    aib_cldata_st *client_data(aib_entry_st *entry, const std::vector<std::uint8_t> &data,
                               std::uint8_t ext_type, std::int64_t stored_length = -1);

    // The bucket row of a key.
    static std::uint32_t row(std::uint32_t ifh, const aib_l3addr_st &key);

private:
    aib_entry_st *make(std::uint32_t ifh, const aib_l3addr_st &key, std::uint8_t proto, std::uint32_t flags,
                       const Adj &adj);
    void link(aib_entry_st **head, aib_entry_st *entry, bool at_head);

    std::uint32_t status_ = 0;
    bool created_ = false;
    aib_shm_hdr_st *header_ = nullptr;
    std::set<aib_entry_st *> attached_;
};

// The compare id the fixture gives the interface tree.
constexpr std::uint32_t kIdbCompareId = 60;

}  // namespace aib::testing
