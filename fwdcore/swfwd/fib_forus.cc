// The for-us registry and its dispatch.
//
// Each FIB protocol has an ordered queue of entries linked through their `next` words. The
// packet path walks it without a lock while registrations change it, so the queue follows one
// rule: an entry is built completely before one store links it (append), and one store unlinks
// it again (the unlinked entry's own link is left as it was, so a walk standing on it goes on).
// Both stores are made under `fib_pak_lock`; registrations of the process are serialised by a
// mutex of their own, so only one writer changes the queues at a time. A replacement opens the
// new library and links the new entry before it unlinks the old one, so the key never goes
// without a handler.
//
// A dispatch counts itself in flight from before its first read of a queue to after its handler
// returned. An unlinked entry is retired, not freed: its library is closed and its memory freed
// once the in-flight count is seen at 0 after the unlink (by the remover, or by the last
// dispatch that leaves), since no dispatch that began after the unlink can reach the entry.
#include "fib_forus.h"

#include <arpa/inet.h>
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "diag/report.h"
#include "fib_client.h"
#include "fib_debug.h"
#include "plat/dl.h"
#include "plat/mpls_switch.h"
#include "plat/strsafe.h"
#include "plat/zerk.h"
#include "swfwd/fib_swfwd_internal.h"

// Debug output and reports name the dispatch's source file.
static char fib_path_copy[] = "fwdcore/swfwd/fib_sw_fwd_forus.cc";

namespace {

using namespace fib::swfwd;
using Entry = fib_forus_switch_entry_st;

constexpr uint32_t kProtocols = 3;

// What the dispatch makes of a handler's verdict.
struct VerdictRule {
    int taken;      // the dispatch's return value
    bool no_table;  // the result becomes FIB_SWITCH_NO_TABLE
    bool mpls;      // the packet goes to MPLS ingress switching
};
constexpr std::array<VerdictRule, 6> kVerdicts = {{
    {1, false, false},  // 0
    {0, true, false},   // 1
    {0, false, false},  // 2
    {1, false, false},  // 3
    {1, false, false},  // 4
    {1, false, true},   // 5
}};
constexpr VerdictRule kOtherVerdict = {0, false, false};

constexpr VerdictRule verdict_rule(int verdict) {
    return verdict >= 0 && static_cast<size_t>(verdict) < kVerdicts.size()
               ? kVerdicts[static_cast<size_t>(verdict)]
               : kOtherVerdict;
}

// The IPv4 per-packet area of a packet taken into MPLS switching: the distance the handler
// moved the packet's data start (u16 at 8) and the flag that says it is recorded (byte 5).
constexpr size_t kMplsMoveOffset = 8;
constexpr size_t kMplsFlagsOffset = 5;
constexpr uint8_t kMplsMovedFlag = 0x20;

struct Queue {
    std::atomic<uint32_t> initialised{0};
    Entry *head = nullptr;  // read by the packet path through atomic_ref
    Entry *tail = nullptr;  // writer's only
    uint32_t count = 0;     // writer's only
};
Queue g_queues[kProtocols];

// One registration of the process at a time: the lookup and the change it decides on.
std::mutex g_reg_mu;

// Dispatches between their first read of a queue and the return of their handler.
std::atomic<uint64_t> g_in_flight{0};
// Unlinked entries whose library is still open; g_retired_pending says the list is not empty.
std::mutex g_retired_mu;
std::vector<Entry *> g_retired;
std::atomic<bool> g_retired_pending{false};

[[noreturn]] void bad_protocol_init() {
    FIB_FATAL("fib_proto >= FIB_PROTOCOL_MIN && fib_proto < FIB_PROTOCOL_MAX");
}
[[noreturn]] void bad_protocol() {
    FIB_FATAL("fib_proto >= FIB_PROTOCOL_MIN && (fib_protocol_type)fib_proto < FIB_PROTOCOL_MAX");
}

Entry *load_link(Entry *const &link) {
    return std::atomic_ref<Entry *>(const_cast<Entry *&>(link)).load(std::memory_order_seq_cst);
}
void store_link(Entry *&link, Entry *value) {
    std::atomic_ref<Entry *>(link).store(value, std::memory_order_seq_cst);
}

// Opens and closes of handler libraries go one at a time. The loader orders them too, under a
// lock of its own that the thread checker does not see: a library opened again at the address
// of one a dispatch thread closed would look to it as a race on the library's statics.
std::mutex g_loader_mu;

void release_entry(Entry *e) {
    if (e->lib_handle != nullptr) {
        const std::lock_guard lock(g_loader_mu);
        _dlclose(e->lib_handle);
    }
    std::free(e);
}

// Closes and frees the retired entries when no dispatch runs. The list's lock is held only to
// look at the count and take the list, never across a close.
void reap_retired() {
    std::unique_lock lock(g_retired_mu);
    if (g_retired.empty() || g_in_flight.load(std::memory_order_seq_cst) != 0) {
        return;
    }
    std::vector<Entry *> done;
    done.swap(g_retired);
    g_retired_pending.store(false, std::memory_order_seq_cst);
    lock.unlock();
    for (Entry *e : done) {
        release_entry(e);
    }
}

// Counts a dispatch in flight for its lifetime; the last one out reaps what was retired.
class InFlight {
public:
    InFlight() { g_in_flight.fetch_add(1, std::memory_order_seq_cst); }
    ~InFlight() {
        if (g_in_flight.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            g_retired_pending.load(std::memory_order_seq_cst)) {
            reap_retired();
        }
    }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
};

// First entry of the queue that matches (a port 0 of the entry matches any port).
Entry *entry_lookup(fib_protocol_type protocol, uint32_t transport, uint16_t src_port, uint16_t dst_port) {
    if (protocol >= kProtocols) {
        bad_protocol();
    }
    for (Entry *e = load_link(g_queues[protocol].head); e != nullptr; e = load_link(e->next)) {
        if ((e->src_port == 0 || e->src_port == src_port) && (e->dst_port == 0 || e->dst_port == dst_port) &&
            e->protocol == transport) {
            return e;
        }
    }
    return nullptr;
}

// Unlinks an entry (under the registration mutex) and retires it. 0 or the lock's failure.
zerkno remove_entry(fib_protocol_type protocol, Entry *e) {
    Queue &q = g_queues[protocol];
    Entry *prev = nullptr;
    for (Entry *it = q.head; it != nullptr && it != e; it = it->next) {
        prev = it;
    }
    if (const zerkno err = fib_pak_lock(); err != 0) {
        return err;
    }
    store_link(prev != nullptr ? prev->next : q.head, e->next);
    fib_pak_unlock();
    if (q.tail == e) {
        q.tail = prev;
    }
    --q.count;
    {
        std::lock_guard lock(g_retired_mu);
        g_retired.push_back(e);
        g_retired_pending.store(true, std::memory_order_seq_cst);
    }
    reap_retired();
    return 0;
}

// Copies a name into its field; a name that does not fit is reported and kept as copied.
void copy_name(char (&field)[FIB_FORUS_NAME_MAX], const char *name) {
    if (const int err = strcpy_s(field, sizeof field, name); err != 0) {
        FIB_REPORT("dst=%p dst_size=%zu src=%p errno %s(%#x)", static_cast<void *>(field), sizeof field,
                   static_cast<const void *>(name), zerk_strerror(static_cast<zerkno>(err)), err);
    }
}

// A complete entry for a registration that names a library and a function: the library
// opened and the function resolved. 0, or the allocation's or the loader's failure.
zerkno build_entry(const fib_forus_reg_st *reg, Entry **out) {
    auto *e = static_cast<Entry *>(std::calloc(1, sizeof(Entry)));
    if (e == nullptr) {
        return FIB_FORUS_ZERK_NO_MEM;
    }
    {
        const std::lock_guard lock(g_loader_mu);
        e->lib_handle = _dlopen(reg->lib_path, RTLD_LAZY);
    }
    if (e->lib_handle != nullptr) {
        e->handler = reinterpret_cast<fib_forus_handler_fn>(dlsym(e->lib_handle, reg->func_name));
    }
    if (e->handler == nullptr) {
        release_entry(e);
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    e->protocol = reg->protocol;
    e->src_port = reg->src_port;
    e->dst_port = reg->dst_port;
    copy_name(e->lib_path, reg->lib_path);
    copy_name(e->func_name, reg->func_name);
    e->context = reg->context;
    *out = e;
    return 0;
}

// Links a complete entry at the end of the queue with one store. 0 or the lock's failure.
zerkno append_entry(fib_protocol_type protocol, Entry *e) {
    Queue &q = g_queues[protocol];
    if (const zerkno err = fib_pak_lock(); err != 0) {
        return err;
    }
    store_link(q.tail != nullptr ? q.tail->next : q.head, e);
    fib_pak_unlock();
    q.tail = e;
    ++q.count;
    return 0;
}

// Opens and resolves a registration's entry and links it last in the queue; nothing is left
// behind on failure.
zerkno add_entry(fib_protocol_type protocol, const fib_forus_reg_st *reg, Entry **out) {
    if (const zerkno err = build_entry(reg, out); err != 0) {
        return err;
    }
    if (const zerkno err = append_entry(protocol, *out); err != 0) {
        release_entry(*out);
        *out = nullptr;
        return err;
    }
    return 0;
}

zerkno register_new(fib_protocol_type protocol, const fib_forus_reg_st *reg) {
    if (reg->lib_path == nullptr || reg->func_name == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    // A full queue takes nothing: no library is opened for an entry that cannot be kept.
    if (g_queues[protocol].count >= FIB_FORUS_QUEUE_MAX) {
        return FIB_FORUS_ZERK_NO_MEM;
    }
    Entry *e = nullptr;
    return add_entry(protocol, reg, &e);
}

// Replaces an entry by a registration's new one, which goes last in the queue. The new library
// is opened and resolved first and the new entry linked before the old one is unlinked, so a
// dispatch meets the one or the other at every moment; a failure keeps the old entry.
zerkno replace_entry(fib_protocol_type protocol, Entry *old, const fib_forus_reg_st *reg) {
    Entry *e = nullptr;
    if (const zerkno err = add_entry(protocol, reg, &e); err != 0) {
        return err;
    }
    if (const zerkno err = remove_entry(protocol, old); err != 0) {
        remove_entry(protocol, e);  // back to the old entry alone, as far as the lock allows
        return err;
    }
    return 0;
}

// Address text of a packet's details (IPv4 and IPv6 only).
const char *addr_text(fib_protocol_type protocol, const uint8_t *addr, char *buf, socklen_t size) {
    const int af = protocol == FIB_PROTOCOL_IPV4 ? AF_INET : protocol == FIB_PROTOCOL_IPV6 ? AF_INET6 : -1;
    if (af < 0 || inet_ntop(af, addr, buf, size) == nullptr) {
        return "Unspecified";
    }
    return buf;
}

void say_switch(fib_protocol_type protocol, const Entry *e, const fib_pak_details_st &d,
                wirepath_node_st **next, int ret) {
    if (!fib::db::debug_on(kDltPacket)) {
        return;
    }
    char src[INET6_ADDRSTRLEN];
    char dst[INET6_ADDRSTRLEN];
    SWFWD_SAY(kDltPacket, protocol,
              "DYX-FORUS-SWITCH: local switch/packet: srcaddr=%s/%s dstaddr=%s/%s protocol=%d/%d "
              "src_port=%d/%d dst_port=%d/%d target=%s, next=%p, ret=%d",
              "Unspecified", addr_text(protocol, d.src, src, sizeof src), "Unspecified",
              addr_text(protocol, d.dst, dst, sizeof dst), static_cast<int>(e->protocol), d.protocol,
              e->src_port, d.src_port, e->dst_port, d.dst_port, e->lib_path,
              next != nullptr ? static_cast<void *>(*next) : nullptr, ret);
}

// The handler moved the packet's data start by `moved` bytes before handing it to MPLS.
void note_mpls_move(pak_wirepath_type *pak, uint64_t moved) {
    const uint32_t *id = get_ipv4_hssd_id();
    void *area = nullptr;
    if (id == nullptr || pak_wirepath_hssd_get_ptr(pak, *id, &area) != 0 || area == nullptr) {
        return;
    }
    auto *bytes = static_cast<uint8_t *>(area);
    const auto diff = static_cast<uint16_t>(moved);
    std::memcpy(bytes + kMplsMoveOffset, &diff, sizeof diff);
    bytes[kMplsFlagsOffset] |= kMplsMovedFlag;
}

uint64_t data_word(const pak_wirepath_type *pak) { return reinterpret_cast<uintptr_t>(pak->data_start); }

}  // namespace

extern "C" {

zerkno fib_forus_init(void *event_manager, uint32_t pkt_proto_id) {
    const fib_protocol_type protocol = proto_of_pkt_proto(pkt_proto_id);
    if (protocol >= kProtocols) {
        bad_protocol_init();
    }
    if (const zerkno err = fib_dbg_ringlog_init(event_manager); err != 0) {
        return err;
    }
    if (const zerkno err = fib_pak_lock(); err != 0) {
        return err;
    }
    Queue &q = g_queues[protocol];
    if (q.initialised.load(std::memory_order_relaxed) == 0) {
        q.head = nullptr;
        q.tail = nullptr;
        q.count = 0;
        q.initialised.store(1, std::memory_order_release);
    }
    fib_pak_unlock();
    return 0;
}

zerkno fib_register_forus(uint32_t pkt_proto_id, const fib_forus_reg_st *reg) {
    const fib_protocol_type protocol = proto_of_pkt_proto(pkt_proto_id);
    if (protocol >= kProtocols || g_queues[protocol].initialised.load(std::memory_order_acquire) == 0) {
        return FIB_FORUS_ZERK_NOT_INIT;
    }
    if (reg == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    std::lock_guard lock(g_reg_mu);
    if (Entry *e = entry_lookup(protocol, reg->protocol, reg->src_port, reg->dst_port); e != nullptr) {
        if (reg->lib_path == nullptr || reg->func_name == nullptr) {
            return remove_entry(protocol, e);
        }
        if (std::strncmp(reg->lib_path, e->lib_path, FIB_FORUS_NAME_MAX) == 0 &&
            std::strncmp(reg->func_name, e->func_name, FIB_FORUS_NAME_MAX) == 0) {
            return 0;
        }
        return replace_entry(protocol, e, reg);
    }
    return register_new(protocol, reg);
}

int fib_forus_switch(fib_protocol_type protocol, wirepath_node_st *element, pak_wirepath_type *pak,
                     wirepath_node_st **next, fib_switch_result_type *result) {
    if (protocol >= kProtocols) {
        bad_protocol();
    }
    SWFWD_SAY(kDltPacket, protocol, "FIB-FORUS-SWITCH: pak %p, next %p, result %d", static_cast<void *>(pak),
              next != nullptr ? static_cast<void *>(*next) : nullptr,
              result != nullptr ? static_cast<int>(*result) : -1);
    auto set_result = [result](fib_switch_result_type value) {
        if (result != nullptr) {
            *result = value;
        }
    };
    if (g_queues[protocol].initialised.load(std::memory_order_acquire) == 0) {
        set_result(FIB_SWITCH_NO_TABLE);
        SWFWD_SAY_DROP(protocol, "FIB-FORUS-SWITCH: pak %p, init not done", static_cast<void *>(pak));
        return 0;
    }
    fib_pak_details_st details = {};
    if (const zerkno err =
            pak != nullptr ? fib_proto_pak_get_details(protocol, pak, &details) : FIB_SWFWD_ZERK_BAD_ARG;
        err != 0) {
        set_result(FIB_SWITCH_NO_TABLE);
        SWFWD_SAY_DROP(protocol, "FIB-FORUS-SWITCH: pak %p, get details failed - %s",
                       static_cast<void *>(pak), zerk_strerror(err));
        return 0;
    }

    const InFlight in_flight;
    const Entry *e = entry_lookup(protocol, details.protocol, details.src_port, details.dst_port);
    if (e == nullptr) {
        return 0;
    }
    say_switch(protocol, e, details, next, 0);
    if (e->handler == nullptr) {
        return 0;
    }
    uint32_t handler_result = 0;
    fib_forus_switch_args_st args = {};
    args.context = e->context;
    args.pak = pak;
    args.next = next;
    args.result = &handler_result;
    const uint64_t before = data_word(pak);
    const int verdict = e->handler(&args);
    const VerdictRule rule = verdict_rule(verdict);
    if (rule.no_table) {
        set_result(FIB_SWITCH_NO_TABLE);
    }
    if (rule.mpls) {
        note_mpls_move(pak, data_word(pak) - before);
        wirepath_node_st *ingress = mpls_switch_ingress(element, pak);
        if (next != nullptr) {
            *next = ingress;
        }
    }
    say_switch(protocol, e, details, next, rule.taken);
    return rule.taken;
}

}  // extern "C"
