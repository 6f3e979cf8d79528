// Client database lookups by key: tables by id through the per-protocol table set, MPLS label
// and SRv6 SID leaves through the tables' tries, attributes through the local-index directory,
// the management interface, and the interface-extension id mappings.
#include <cstring>

#include "diag/report.h"
#include "fib_db_cl.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "plat/strsafe.h"
#include "plat/zerk.h"

// Answers queries against forwarding state that another process writes in shared memory. A query
// takes the protocol's root from the shared-memory layer, picks a table by id or the default one,
// and from there reaches a leaf through the table's two tries or a record through its two-level
// index directory. No lock is taken here: table and leaf pointers go back to the caller as they
// stand in the shared structures, while attribute records are copied field by field into the
// caller's buffer. The interface-extension functions stand apart from this and need no shared
// state, since they map between small ids, link types and protocols.
FIB_DEFINE_PATH_COPY();

namespace {

constexpr uint32_t kDltLib = 5;
constexpr ringlog_tp_t kTpRootFailed = FIB_RINGLOG_TP(0, kDltLib, 1, 0);
// Reserved table id: fib_cl_table_get answers null for it before touching shared memory.
constexpr uint32_t kNoTable = 0xFFFFFFFFu;
constexpr uint32_t kLabelBits = 21;
constexpr uint32_t kLabelMax = 0xFFFFFu;
constexpr uint32_t kSidBits = 128;
constexpr uint32_t kLeafMarked = 0x4;
constexpr uint32_t kLinkMpls = 2;
constexpr uint32_t kL1Entries = 16;
constexpr uint32_t kL2Entries = 64;
constexpr uint32_t kSlots = 256;
constexpr uint32_t kEmptySlotMax = 256;  // slot values up to this mark an empty slot

// Extension id -> thread protocol, link type.
constexpr uint32_t kExtThreadProto[4] = {FIB_PROTOCOL_IPV4, FIB_PROTOCOL_IPV4, FIB_PROTOCOL_IPV6,
                                         FIB_PROTOCOL_IPV6};
// Read together with the row above by extension id: 0 is MPLS link over IPv4, 1 is link type 0
// over IPv4, 2 is MPLS link over IPv6, 3 is link type 1 over IPv6. The reverse mappings further
// down hard-code the same pairs, so a change here has to be made there too.
constexpr uint32_t kExtLinkType[4] = {kLinkMpls, 0, kLinkMpls, 1};

fib_shm_proto_root_st *proto_root(fib_protocol_type proto, zerkno *err) {
    return static_cast<fib_shm_proto_root_st *>(fib_shm_get_protocol_data(proto, err));
}

// ---- Local-index directory ----

// The record word of slot `i`, or 0 when the slot is empty.
uint64_t record_word(const uint64_t *block, uint32_t slot) {
    // Emptiness is judged on the low 32 bits alone, so a word such as 0x100000100 counts as empty
    // although its upper half is set. Callers can therefore treat 0 as "no record" and any other
    // result as the record's address.
    const uint64_t w = block[slot];
    return (w & 0xFFFFFFFFu) > kEmptySlotMax ? w : 0;
}

const fib_local_index_l2_st *level2(const void *dir, uint32_t l1) {
    // The top level is an array of pointers with one entry per 16384 indexes (index >> 14). An
    // entry may be null. The caller must have checked the index against FIB_LOCAL_INDEX_LIMIT
    // first, because nothing is bounded here.
    const fib_local_index_l2_st *const *top = static_cast<const fib_local_index_l2_st *const *>(dir);
    return top[l1];
}

void copy_name(char *dst, uint32_t size, const char *src) {
    if (dst == nullptr || src == nullptr) {
        return;
    }
    // The count is size - 1, so a longer name is cut to fit with its terminator and is not treated
    // as an error. A size of 0 gives a count of 0 instead of wrapping round to a huge one.
    if (const int e = strncpy_s(dst, size, src, size != 0 ? size - 1 : 0); e != 0) {
        FIB_REPORT("dst=%p dst_size=%zu src=%p src_size=%zu errno %s(%#x)", static_cast<void *>(dst),
                   size_t{size}, static_cast<const void *>(src), std::strlen(src),
                   zerk_strerror(static_cast<zerkno>(e)), e);
    }
}

// Copies the listed words and, when both sides have a name array, the two names. out->names is an
// input: the caller points it at its own buffers beforehand, and size1 and size2 are the
// capacities of those buffers. The pointer itself is not overwritten, so the caller never ends up
// holding the record's own name pointers.
void copy_record(const fib_attr_local_index_st *rec, fib_attr_local_index_st *out, uint32_t size1,
                 uint32_t size2) {
    out->word0 = rec->word0;
    out->word4 = rec->word4;
    out->word20 = rec->word20;
    out->word24 = rec->word24;
    out->word28 = rec->word28;
    out->word40 = rec->word40;
    out->word44 = rec->word44;
    if (out->names != nullptr && rec->names != nullptr) {
        copy_name(out->names[0], size1, rec->names[0]);
        copy_name(out->names[1], size2, rec->names[1]);
    }
}

const void *local_index_dir(fib_protocol_type proto, uint32_t table_id) {
    // An unknown table and a table without a directory both give null, which the two attribute
    // lookups report as FIB_ZERK_NO_TABLE.
    const fib_table_st *t = fib_cl_table_get(proto, table_id);
    return t != nullptr ? t->local_index_dir : nullptr;
}

// ---- Labels and SIDs ----

// A label is 20 bits; only such a label has a leaf key.
constexpr bool label_has_key(uint32_t label) { return label <= kLabelMax; }

fib_leaf_st *exact(const fib_gtrie_handle_st *trie, const fib_prefix_st *pfx) {
    // The local error is dropped: a missing factory, a missing root and a plain miss all look like
    // "no leaf" to the callers.
    zerkno err = 0;
    return reinterpret_cast<fib_leaf_st *>(fib_gtrie_exact_match(trie, pfx->addr, pfx->length, &err));
}

}  // namespace

extern "C" {

fib_table_st *fib_cl_table_get(fib_protocol_type proto, uint32_t table_id) {
    // The protocol is checked before it is used to fetch a root, so an out-of-range value never
    // reaches the shared-memory layer.
    if (proto > FIB_PROTOCOL_MPLS || table_id == kNoTable) {
        return nullptr;
    }
    zerkno err = 0;
    const fib_shm_proto_root_st *root = proto_root(proto, &err);
    if (root == nullptr) {
        fib_ringlog_wrapper(nullptr, kTpRootFailed, proto, uint64_t{err});
        return nullptr;
    }
    const auto *set = static_cast<const fib_table_set_st *>(root->table_set);
    if (set == nullptr) {
        return nullptr;
    }
    // The chain is written by another process: bounded, so a damaged chain cannot loop.
    constexpr uint32_t kMaxChain = 1u << 20;
    uint32_t steps = 0;
    // Tables whose ids are equal modulo FIB_TABLE_SET_BUCKETS share one chain, so the full id
    // still has to be compared at each node.
    for (fib_table_st *t = set->buckets[table_id % FIB_TABLE_SET_BUCKETS]; t != nullptr && steps < kMaxChain;
         t = t->next, ++steps) {
        if (t->table_id == table_id) {
            return t;
        }
    }
    return nullptr;
}

fib_table_st *fib_cl_get_default_table(fib_protocol_type proto) {
    zerkno err = 0;
    const fib_shm_proto_root_st *root = proto <= FIB_PROTOCOL_MPLS ? proto_root(proto, &err) : nullptr;
    auto *t = root != nullptr ? static_cast<fib_table_st *>(root->default_table) : nullptr;
    if (t == nullptr) {
        // One trace covers a bad protocol, a missing root and a root without a default table. When
        // no error code was set, FIB_ZERK_NO_TABLE stands in, so the trace does not show a failure
        // with code 0. Protocols from 3 up are logged as 3.
        fib_ringlog_wrapper(nullptr, kTpRootFailed, proto < 3 ? proto : 3,
                            uint64_t{err != 0 ? err : FIB_ZERK_NO_TABLE});
    }
    return t;
}

bool fib_is_tbl_dflt(const fib_table_st *table) {
    constexpr uint32_t both = FIB_TABLE_FLAG_GLOBAL | FIB_TABLE_FLAG_DEFAULT;
    // Both flags are required; a table carrying just one of them is not the default.
    return table != nullptr && (table->base.flags & both) == both;
}

// Both lookups index the 256-slot block by the low byte of the local index: slot i & 255.
zerkno fib_cl_attribute_lookup_by_local_index(fib_protocol_type proto, uint32_t index,
                                              fib_attr_local_index_st *out, uint32_t table_id,
                                              uint32_t name1_size, uint32_t name2_size) {
    // The table is checked before the index, so an unknown table gives FIB_ZERK_NO_TABLE even when
    // the index is out of range too.
    const void *dir = local_index_dir(proto, table_id);
    if (dir == nullptr) {
        return FIB_ZERK_NO_TABLE;
    }
    if (index >= FIB_LOCAL_INDEX_LIMIT) {
        return FIB_ZERK_BAD_ARG;
    }
    // The index splits into top entry, block and slot. For index 74565 (0x12345): 74565 >> 14 is
    // 4, (74565 >> 8) & 63 is 35, and 74565 & 255 is 69; back again, 4 * 16384 + 35 * 256 + 69 =
    // 74565.
    const fib_local_index_l2_st *l2 = level2(dir, index >> 14);
    if (l2 == nullptr) {
        return FIB_ZERK_NO_TABLE;
    }
    const uint64_t *block = l2[(index >> 8) & 63].slots;
    const uint64_t word = block != nullptr ? record_word(block, index & 255) : 0;
    if (word == 0) {
        return FIB_ZERK_BAD_ARG;
    }
    // A null out turns the call into an existence test: 0 still means that the record is there.
    if (out != nullptr) {
        copy_record(reinterpret_cast<const fib_attr_local_index_st *>(word), out, name1_size, name2_size);
    }
    return 0;
}

zerkno fib_cl_attribute_lookup_next_by_local_index(fib_protocol_type proto, uint32_t index,
                                                   fib_attr_local_index_st *out, uint32_t *found,
                                                   uint32_t table_id, uint32_t name1_size,
                                                   uint32_t name2_size) {
    // Finds the first record strictly after index, so a record at index 0 cannot be reached
    // through this call. The end of the directory is not an error: the return value is 0 with
    // *found at 0, and callers must look at *found before they use out.
    const void *dir = local_index_dir(proto, table_id);
    if (dir == nullptr) {
        return FIB_ZERK_NO_TABLE;
    }
    if (found == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *found = 0;
    if (index >= FIB_LOCAL_INDEX_LIMIT) {
        return 0;
    }
    // Every index after `index`, in order, skipping absent blocks.
    for (uint32_t next = index + 1; next < FIB_LOCAL_INDEX_LIMIT;) {
        const fib_local_index_l2_st *l2 = level2(dir, next >> 14);
        if (l2 == nullptr) {
            // Jumps to the first index of the next top entry: from 20000, whose top entry is 1, to
            // 2 << 14 = 32768. The loop condition then ends the scan if that is past the limit.
            next = ((next >> 14) + 1) << 14;
            continue;
        }
        const uint64_t *block = l2[(next >> 8) & 63].slots;
        if (block == nullptr) {
            // Jumps to the next block of 256: from 20000, in block 78, to 79 << 8 = 20224. When
            // that crosses into another top entry, the next round fetches the entry afresh.
            next = ((next >> 8) + 1) << 8;
            continue;
        }
        if (const uint64_t word = record_word(block, next & 255); word != 0) {
            if (out != nullptr) {
                copy_record(reinterpret_cast<const fib_attr_local_index_st *>(word), out, name1_size,
                            name2_size);
            }
            *found = 1;
            return 0;
        }
        ++next;
    }
    return 0;
}

uint32_t fib_mpls_get_label_prefix(uint32_t label, bool eos, fib_prefix_st *out) {
    // The prefix's own 4-byte storage: its reserved word. A label wider than 20 bits has no key
    // (label << 12 would leave another label's): length 0 over zero bytes, no label prefix.
    const bool keyed = label_has_key(label);
    // The label fills the top 20 bits of the 32-bit key. Label 100 without the end-of-stack bit
    // gives 100 << 12 = 0x64000, stored below in network order as 00 06 40 00. The prefix length
    // of 21 takes in one bit beyond the label.
    const uint32_t key = keyed ? (label << 12) | (eos ? FIB_MPLS_EOS_BIT : 0) : 0;
    if (out != nullptr) {
        out->protocol = FIB_PROTOCOL_MPLS;
        out->length = keyed ? kLabelBits : 0;
        auto *bytes = reinterpret_cast<uint8_t *>(&out->reserved);
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<uint8_t>(key >> (24 - 8 * i));
        }
        // addr points into out itself. Copying the struct by value leaves the copy pointing at the
        // original's bytes, so the original must live as long as any copy in use.
        out->addr = bytes;
    }
    // The result is just the end-of-stack bit, whether or not the label had a key; the key is
    // delivered through out.
    return eos ? FIB_MPLS_EOS_BIT : 0;
}

fib_leaf_st *fib_cl_label_leaf_lookup(const fib_prefix_st *pfx, fib_table_st *tbl, uint32_t *second) {
    if (pfx == nullptr || tbl == nullptr || second == nullptr || pfx->addr == nullptr) {
        FIB_REPORT("Invalid parameter!");
        return nullptr;
    }
    // The first trie wins when both hold the prefix. *second is 1 only for a leaf found in the
    // second trie; it is 0 for a miss as well, so test the leaf before reading anything into it.
    // On invalid parameters *second is left unwritten.
    if (fib_leaf_st *leaf = exact(&tbl->trie, pfx)) {
        *second = 0;
        return leaf;
    }
    fib_leaf_st *leaf = exact(&tbl->second_trie, pfx);
    *second = leaf != nullptr ? 1 : 0;
    return leaf;
}

fib_leaf_st *fib_cl_leaf_get_label_leaf(uint32_t label, bool eos, zerkno *err) {
    // Checked ahead of the table lookup, so an oversized label gives FIB_ZERK_NOT_FOUND even when
    // there is no MPLS table.
    if (!label_has_key(label)) {
        if (err != nullptr) {
            *err = FIB_ZERK_NOT_FOUND;  // no leaf can hold it, never another label's
        }
        return nullptr;
    }
    fib_table_st *tbl = fib_cl_get_default_table(FIB_PROTOCOL_MPLS);
    if (tbl == nullptr) {
        FIB_REPORT("label_table != NULL");
        if (err != nullptr) {
            *err = FIB_ZERK_NO_TABLE;
        }
        return nullptr;
    }
    fib_prefix_st pfx{};
    fib_mpls_get_label_prefix(label, eos, &pfx);
    uint32_t second = 0;
    fib_leaf_st *leaf = fib_cl_label_leaf_lookup(&pfx, tbl, &second);
    if (err != nullptr) {
        *err = leaf != nullptr ? 0 : FIB_ZERK_NOT_FOUND;
    }
    return leaf;
}

fib_leaf_st *fib_leaf_get_internal_sid_leaf(const uint8_t sid[16], zerkno *err) {
    zerkno code = 0;
    fib_leaf_st *leaf = nullptr;
    fib_table_st *tbl = sid != nullptr ? fib_cl_get_default_table(FIB_PROTOCOL_IPV6) : nullptr;
    if (sid == nullptr) {
        code = FIB_ZERK_BAD_ARG;
    } else if (tbl == nullptr) {
        code = FIB_ZERK_NO_TABLE;
    } else {
        // The full 128 bits are matched exactly, so a covering shorter prefix is not an answer.
        // pfx borrows the caller's sid bytes just for this call.
        const fib_prefix_st pfx{FIB_PROTOCOL_IPV6, kSidBits, 0, sid};
        uint32_t second = 0;
        leaf = fib_cl_label_leaf_lookup(&pfx, tbl, &second);
        // A leaf counts as usable when it came from the first trie and does not carry kLeafMarked.
        // A leaf that fails this test is still returned, together with FIB_ZERK_NOT_FOUND, so the
        // code and not the pointer tells whether it may be used.
        const bool usable = leaf != nullptr && second == 0 &&
                            (reinterpret_cast<const fib_base_st *>(leaf)->flags & kLeafMarked) == 0;
        code = usable ? 0 : FIB_ZERK_NOT_FOUND;
    }
    if (err != nullptr) {
        *err = code;
    }
    return leaf;
}

uint32_t fib_cl_get_mgmt_ifh(void) {
    zerkno err = 0;
    const auto *root =
        static_cast<const fib_shm_global_root_st *>(fib_shm_get_protocol_data(FIB_SHM_COMMON, &err));
    if (err != 0 || root == nullptr) {
        FIB_REPORT("ZERK_IS_OK(rc) && root != NULL");
        return 0;
    }
    // A missing management interface is a normal state and gives 0 without a report; the same 0
    // after a failed root lookup is reported above.
    if (root->mgmt_intf == nullptr) {
        return 0;
    }
    uint32_t ifh = 0;
    // Reads four bytes at offset 24 through memcpy, which avoids alignment and aliasing trouble on
    // an untyped pointer. The offset must stay in step with the layout behind mgmt_intf.
    std::memcpy(&ifh, static_cast<const uint8_t *>(root->mgmt_intf) + 24, sizeof ifh);
    return ifh;
}

uint32_t fib_idb_ext_id_to_thread_proto(uint8_t id) {
    if (id > 3) {
        FIB_REPORT("Invalid idb_ext_id %d", id);
        return 3;
    }
    return kExtThreadProto[id];
}

uint32_t fib_idb_ext_id_to_linktype(uint8_t id) {
    if (id > 3) {
        FIB_REPORT("Invalid idb_ext_id %d", id);
        // 3 appears nowhere in kExtLinkType, so a caller can tell it from a real link type.
        return 3;
    }
    return kExtLinkType[id];
}

bool fib_idb_ext_id_for_ip_protocol(fib_protocol_type proto, uint8_t *id) {
    // Picks the extension whose link type is the IP protocol itself, 1 or 3, not the MPLS ones.
    // *id is written on success only.
    if (proto == FIB_PROTOCOL_IPV4 || proto == FIB_PROTOCOL_IPV6) {
        *id = proto == FIB_PROTOCOL_IPV4 ? 1 : 3;
        return true;
    }
    FIB_REPORT("Unable to map protocol %s(%d) to idb extension", fib_dbg_fmt_protocol(proto),
               static_cast<int>(proto));
    return false;
}

bool fib_idb_ext_id_for_link_and_thread_protos(uint32_t link, fib_protocol_type thread, uint8_t *id) {
    // Only an MPLS link needs the thread protocol to choose between 0 and 2. For link types 0 and
    // 1 the link alone decides, and thread is ignored even if it disagrees. On a false return *id
    // keeps its old value.
    if (link == kLinkMpls) {
        if (thread == FIB_PROTOCOL_IPV4 || thread == FIB_PROTOCOL_IPV6) {
            *id = thread == FIB_PROTOCOL_IPV4 ? 0 : 2;
            return true;
        }
        FIB_REPORT("Unable to map thread protocol %s(%d) to idb extension", fib_dbg_fmt_protocol(thread),
                   static_cast<int>(thread));
        return false;
    }
    if (link == 0 || link == 1) {
        *id = link == 0 ? 1 : 3;
        return true;
    }
    FIB_REPORT("Invalid protocol %d, unable to map to idb extension", static_cast<int>(link));
    return false;
}

bool fib_idb_ext_id_for_protocol_and_afi(uint32_t link, fib_protocol_type afi, uint8_t *id) {
    return fib_idb_ext_id_for_link_and_thread_protos(link, afi, id);
}

const char *fibidb_print_oper_names(int op) {
    static const char *const kNames[] = {"", "create", "delete", "modify", "invalid"};
    // Operation 0 yields an empty string, while negative values and those above 4 yield "invalid".
    // The strings are static, so callers must not free them.
    return op >= 0 && op <= 4 ? kNames[op] : kNames[4];
}

}  // extern "C"
