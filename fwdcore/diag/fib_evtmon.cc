// The event monitor: configuration from the "event-monitor" debug string, the print filter,
// the event match, capture counts and activation, and the capture files of the FIB manager's
// IPv4 and IPv6 threads.
//
// Life of a protocol's capture: configured (count = iterations) -> activated by the manager
// after a match (file open) -> deactivated (file closed) -> ... until the count reaches 0 or the
// record's value is changed or cleared, which ends the capture that value started.
//
// Threads. The framework's callback (an operator's change) replaces what the manager's IPv4 and
// IPv6 threads read while they capture, so nothing they may hold is freed or closed under them:
// - A configuration is immutable once built and counts its holders (ConfigRef). The record's
//   slot, the protocol it drives and each reader in flight (a print filter on any thread, the
//   manager's match) hold a reference; a replaced one is freed by the last holder to let go,
//   outside any lock. A holder's pointer is copied or swapped under a lock held for that alone,
//   so a reader never waits for a change's work (files, ACL lists), and a new configuration is
//   published by one swap. A match costs a reference count and that lock, uncontended but for
//   the instant of a change.
// - The framework keeps a record's slot as the filter, not the configuration: the slots live as
//   long as the process, so a print filtered after a change reads the new value or none.
// - A protocol's capture file (pointer, name, bytes written) changes under that protocol's
//   mutex: the callback opens it (all events) and closes it (change, clear) while the manager
//   thread writes lines, activates and changes pages. Each line is a write and a flush anyway;
//   a thread with no file open checks one atomic and takes no lock.
// - The manager's event belongs to the configuration it matched (its generation, noted by the
//   match, or by an activation that had none). A value changed during the event has already
//   closed that capture and started its own: the event's activation, decrement and deactivation
//   then leave the new value's file, activation and count alone.
#include "fib_evtmon.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diag/diag_state.h"
#include "diag/evtmon_internal.h"
#include "diag/report.h"
#include "fib_db_cl.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_format.h"
#include "fib_plat_wrappers.h"
#include "fib_shm.h"
#include "fib_vocab.h"
#include "plat/debug.h"
#include "plat/ip_addr_hex.h"
#include "plat/pak.h"
#include "plat/strsafe.h"
#include "plat/zerk.h"
#include "plat/zu_syslog.h"

FIB_DEFINE_PATH_COPY();

namespace {

using fib::diag::EvtmonConfig;
namespace files = fib::diag::evtmon_files;

constexpr uint32_t kDbgMem = 34;
constexpr uint32_t kLevelMax = 3;
constexpr uint32_t kFields = 16;
constexpr uint32_t kMaxFileMiB = 4095;  // the size limit stays within 32 bits of bytes
constexpr int kSyslogDebug = 7;
constexpr size_t kNameSize = 256;

void discard(const EvtmonConfig *cfg);

// A configuration, the count of its holders and its generation: each value an operator sets
// gets a new one, never reused, so an event can tell the value it matched from a later one.
struct SharedConfigNode {
    EvtmonConfig cfg;
    std::atomic<uint32_t> holders{1};
    uint64_t generation = 0;
};

std::atomic<uint64_t> g_generations{0};

// One holder of an immutable configuration; the last to let go frees it. (std::shared_ptr
// would export its type information from the library.)
class ConfigRef {
public:
    ConfigRef() = default;
    ConfigRef(std::nullptr_t) {}  // NOLINT: a null reference, as a pointer's
    // Takes the node's first holder.
    static ConfigRef adopt(SharedConfigNode *node) {
        ConfigRef ref;
        ref.node_ = node;
        return ref;
    }
    ConfigRef(const ConfigRef &other) : node_(other.node_) {
        if (node_ != nullptr) {
            node_->holders.fetch_add(1, std::memory_order_relaxed);
        }
    }
    ConfigRef(ConfigRef &&other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
    ConfigRef &operator=(ConfigRef other) noexcept {
        swap(other);
        return *this;
    }
    ~ConfigRef() {
        if (node_ != nullptr && node_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            discard(&node_->cfg);
            delete node_;
        }
    }
    void swap(ConfigRef &other) noexcept { std::swap(node_, other.node_); }
    const EvtmonConfig *get() const { return node_ != nullptr ? &node_->cfg : nullptr; }
    const EvtmonConfig *operator->() const { return &node_->cfg; }
    const EvtmonConfig &operator*() const { return node_->cfg; }
    // 0 for none.
    uint64_t generation() const { return node_ != nullptr ? node_->generation : 0; }
    friend bool operator==(const ConfigRef &a, const ConfigRef &b) { return a.node_ == b.node_; }
    friend bool operator==(const ConfigRef &a, std::nullptr_t) { return a.node_ == nullptr; }

private:
    SharedConfigNode *node_ = nullptr;
};

// A configuration reference that threads read while another replaces it.
class SharedConfig {
public:
    ConfigRef load() const {
        const std::lock_guard lock(mu_);
        return cfg_;
    }
    // Returns the one replaced, to be let go outside the lock.
    ConfigRef exchange(ConfigRef cfg) {
        const std::lock_guard lock(mu_);
        cfg_.swap(cfg);
        return cfg;
    }

private:
    mutable std::mutex mu_;
    ConfigRef cfg_;
};

struct ProtocolState {
    SharedConfig cfg;                // replaced with file_mu held
    std::atomic<uint32_t> count{0};  // a capture is desired while nonzero
    std::atomic<bool> activated{false};
    std::mutex file_mu;                 // guards the file's changes, its name and bytes
    std::atomic<FILE *> file{nullptr};  // also read without the lock, as a flag
    // The generation of the configuration the manager's current event belongs to; 0 between
    // events. Written by the protocol's manager thread only.
    std::atomic<uint64_t> event_generation{0};
    uint64_t bytes = 0;
    char name[kNameSize] = {};
};

// What the framework holds as a record's filter.
struct RecordSlot {
    SharedConfig cfg;
};

struct State {
    ProtocolState proto[2];
    RecordSlot records[FIB_DLT_COUNT];
    std::mutex config_mu;  // one change of a value at a time
};

// Never destroyed: configurations hold ACL lists of the platform, which may be gone at exit.
State &state() {
    static State *s = new State;
    return *s;
}

ProtocolState &proto(uint32_t p) { return state().proto[p]; }

// The record's slot handed to the framework as its filter; null for a pointer that is none.
const RecordSlot *slot_of_filter(const void *filter) {
    const auto base = reinterpret_cast<uintptr_t>(state().records);
    const auto at = reinterpret_cast<uintptr_t>(filter);
    if (at < base || at - base >= sizeof state().records || (at - base) % sizeof(RecordSlot) != 0) {
        return nullptr;
    }
    return &state().records[(at - base) / sizeof(RecordSlot)];
}

std::atomic<uint32_t> g_page{0};
std::atomic<uint64_t> g_max_file_size{files::kMiB};

bool valid_protocol(uint32_t protocol) {
    if (protocol <= FIB_PROTOCOL_IPV6) {
        return true;
    }
    FIB_REPORT("Invalid proto %d", static_cast<int>(protocol));
    return false;
}

void close_capture(ProtocolState &st);
void activate(ProtocolState &st, bool for_event);

// ---- configuration ----

// The '#'-separated fields of an operator's string; missing fields are empty.
class Fields {
public:
    explicit Fields(const char *text) {
        std::string_view rest = text;
        while (fields_.size() < kFields) {
            const size_t hash = rest.find('#');
            fields_.emplace_back(rest.substr(0, hash));
            if (hash == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(hash + 1);
        }
    }
    const std::string &text(uint32_t i) const { return i < fields_.size() ? fields_[i] : empty_; }
    bool empty(uint32_t i) const { return text(i).empty(); }
    // As strtoul with base 0; an empty or missing field reads as 0.
    unsigned long number(uint32_t i) const { return std::strtoul(text(i).c_str(), nullptr, 0); }

private:
    std::vector<std::string> fields_;
    std::string empty_;
};

// Releases what a configuration holds: its ACL list and VRF name.
void discard(const EvtmonConfig *cfg) {
    if (cfg->acl != nullptr) {
        if (cfg->acl_ipv6) {
            ipv6_acl_release(cfg->acl);
        } else {
            ipv4_acl_release(cfg->acl);
        }
    }
    std::free(cfg->vrf_name);
}

// The protocol's inconsistency capture record takes the VRF and ACL names (FIB manager only).
void set_inconsistency_record(const EvtmonConfig &cfg, const char *acl_name) {
    if (cfg.protocol > FIB_PROTOCOL_MPLS) {
        return;  // the common slot's root has no such record
    }
    zerkno err = 0;
    const auto *root =
        static_cast<const fib_shm_proto_root_st *>(fib_shm_get_protocol_data(cfg.protocol, &err));
    if (root == nullptr || root->evtmon_inconsistency == nullptr) {
        return;
    }
    auto *rec = static_cast<fib_dbg_evtmon_inconsistency_st *>(root->evtmon_inconsistency);
    if (cfg.protocol == FIB_PROTOCOL_MPLS) {
        rec->mpls = 1;
    } else if (acl_name[0] != '\0' && cfg.vrf_name[0] != '\0') {
        strcpy_s(rec->acl_name, sizeof rec->acl_name, acl_name);
        strcpy_s(rec->vrf_name, sizeof rec->vrf_name, cfg.vrf_name);
    }
}

// Builds a configuration from the operator's string; null when it is refused.
ConfigRef parse_config(const char *text) {
    const Fields f(text);
    auto *node = new SharedConfigNode;
    node->generation = ++g_generations;
    ConfigRef ref = ConfigRef::adopt(node);  // frees what is refused
    EvtmonConfig *cfg = &node->cfg;
    if (!f.empty(0)) {
        const unsigned long protocol = f.number(0);
        if (protocol > FIB_PROTOCOL_COMMON) {
            return nullptr;
        }
        cfg->protocol = static_cast<uint32_t>(protocol);
    }
    if (!f.empty(1)) {
        cfg->vrf_name = strdup(f.text(1).c_str());
    }
    if (!f.empty(2)) {
        cfg->acl_ipv6 = cfg->protocol == FIB_PROTOCOL_IPV6;
        const zerkno rc = cfg->acl_ipv6 ? ipv6_acl_get_list(f.text(2).c_str(), &cfg->acl)
                                        : ipv4_acl_getlist_evm(fib::diag::debug_event_manager(),
                                                               f.text(2).c_str(), &cfg->acl);
        if (rc != 0 || cfg->acl == nullptr) {
            cfg->acl = nullptr;
            return nullptr;
        }
    }
    if (!f.empty(3)) {
        const unsigned long level = f.number(3);
        if (level > kLevelMax) {
            return nullptr;
        }
        cfg->level = static_cast<uint32_t>(level);
    }
    if (f.text(4).starts_with("inconsistency") && cfg->vrf_name != nullptr && cfg->acl != nullptr &&
        fib::diag::process_is_fib_mgr()) {
        set_inconsistency_record(*cfg, f.text(2).c_str());
    }
    if (f.empty(5)) {
        return ref;
    }
    cfg->event = static_cast<uint32_t>(f.number(5));
    cfg->action = static_cast<uint32_t>(f.number(6));
    if (!f.empty(7)) {
        cfg->object_type = static_cast<uint32_t>(f.number(7));
    }
    cfg->filter_type = static_cast<uint32_t>(f.number(8));
    ip_addr_t addr{};
    if (hex_string2ip_addr(f.text(9).c_str(), &addr) == 0) {
        cfg->prefix.protocol = static_cast<uint16_t>(cfg->protocol);
        cfg->prefix.length = static_cast<uint16_t>(f.number(10));
        if (cfg->protocol == FIB_PROTOCOL_IPV4 || cfg->protocol == FIB_PROTOCOL_IPV6) {
            std::memcpy(cfg->prefix_addr, addr.addr, cfg->protocol == FIB_PROTOCOL_IPV4 ? 4 : 16);
            cfg->prefix.addr = cfg->prefix_addr;
        }
    }
    cfg->label = static_cast<uint32_t>(f.number(11));
    cfg->ifhandle = static_cast<uint32_t>(f.number(12));
    cfg->object = f.number(13);
    const unsigned long field14 = f.number(14);
    if (cfg->event == FIB_DBG_EVTMON_ALL) {
        // 0 keeps the default size; beyond 4,095 MiB the size is clamped.
        const uint64_t mib = field14 == 0 ? 1 : std::min<unsigned long>(field14, kMaxFileMiB);
        g_max_file_size = mib * files::kMiB;
        cfg->iterations = 1;
    } else {
        cfg->iterations = static_cast<uint32_t>(field14);
        g_max_file_size = files::kMiB;
    }
    std::strncpy(cfg->ifname, f.text(15).c_str(), sizeof cfg->ifname - 1);
    return ref;
}

// Ends what a record's value started: the end of "all events" is announced, and the protocol
// it drives stops capturing and forgets it (another protocol's capture goes on).
void end_config(const ConfigRef &cfg) {
    if (cfg->event == FIB_DBG_EVTMON_ALL) {
        fib_platform_update_debug(cfg->protocol, 0);
        zu_syslog(kSyslogDebug, "MONITOR-END (all events) ***");
    }
    if (cfg->protocol > FIB_PROTOCOL_IPV6) {
        return;
    }
    ProtocolState &st = proto(cfg->protocol);
    const std::lock_guard lock(st.file_mu);
    if (st.cfg.load() == cfg) {
        st.count = 0;
        st.activated = false;
        close_capture(st);
        st.cfg.exchange(nullptr);
    }
}

// The event-monitor record's value becomes its protocol's configuration.
void start_config(const ConfigRef &cfg) {
    ProtocolState &st = proto(cfg->protocol);
    {
        const std::lock_guard lock(st.file_mu);
        st.activated = false;
        close_capture(st);  // none is open: the value before has ended
        st.cfg.exchange(cfg);
        st.count = cfg->iterations;
    }
    if (cfg->event == FIB_DBG_EVTMON_ALL) {
        zu_syslog(kSyslogDebug, "*** MONITOR-START (all events)");
        activate(st, false);  // the value's own capture, no event of the manager's
        fib_platform_update_debug(cfg->protocol, 1);
    }
}

zerkno configure(debug_event_st *record, void *debug_ctx) {
    uint32_t type = 0;
    const void *value = nullptr;
    if (const zerkno rc = debug_get_type_value(debug_ctx, &type, &value); rc != 0) {
        return rc;
    }
    if (type != DEBUG_VALUE_STRING || value == nullptr) {
        return 0;
    }
    if (record->index >= FIB_DLT_COUNT) {
        return FIB_DBG_EVTMON_BAD_CONFIG;  // not a record of ours
    }
    const ConfigRef cfg = parse_config(static_cast<const char *>(value));
    if (cfg == nullptr) {
        return FIB_DBG_EVTMON_BAD_CONFIG;
    }
    RecordSlot &slot = state().records[record->index];
    if (const zerkno rc = debug_install_filter(record, fib_dbg_evtmon_filter_match_cb, &slot); rc != 0) {
        return rc;
    }
    // The new value replaces the old one, which ends what it started.
    if (const ConfigRef old = slot.cfg.exchange(cfg); old != nullptr) {
        end_config(old);
    }
    if (record->index == FIB_DLT_EVENT_MONITOR && cfg->protocol <= FIB_PROTOCOL_IPV6) {
        start_config(cfg);
    }
    return 0;
}

zerkno unconfigure(debug_event_st *record) {
    if (record->index >= FIB_DLT_COUNT) {
        return 0;
    }
    const ConfigRef cfg = state().records[record->index].cfg.exchange(nullptr);
    if (cfg == nullptr) {
        return 0;
    }
    debug_install_filter(record, nullptr, nullptr);
    end_config(cfg);
    return 0;
}

// ---- matching ----

// Address bytes a prefix holds: 4 for IPv4, 16 (or fewer when it says so) for IPv6, none else.
uint32_t address_size(const fib_prefix_st &pfx) {
    if (pfx.addr == nullptr) {
        return 0;
    }
    if (pfx.protocol == FIB_PROTOCOL_IPV4) {
        return 4;
    }
    if (pfx.protocol == FIB_PROTOCOL_IPV6) {
        return pfx.reserved == 0 || pfx.reserved > 16 ? 16 : pfx.reserved;
    }
    return 0;
}

// Same protocol and length and equal leading address bytes; a prefix without address (or a
// length beyond what it holds) never matches.
bool prefix_matches(const fib_prefix_st &configured, const fib_prefix_st *event) {
    if (event == nullptr || event->protocol != configured.protocol || event->length != configured.length) {
        return false;
    }
    const uint32_t bytes = (uint32_t{configured.length} + 7) / 8;
    const uint32_t held = std::min(address_size(configured), address_size(*event));
    if (held == 0 || bytes > held) {
        return false;
    }
    return std::memcmp(configured.addr, event->addr, bytes) == 0;
}

// The ACL test of a print: by packet when it carries one, else by its prefix. The list is
// asked only with what belongs to its family.
bool acl_passes(const EvtmonConfig &cfg, const fib_dbg_filter_ctx_st &ctx) {
    if (ctx.packet != nullptr) {
        const bool ipv6 = ctx.protocol == FIB_PROTOCOL_IPV6;
        const auto *pak = static_cast<const pak_wirepath_type *>(ctx.packet);
        const uint8_t *data = pak->network_start != nullptr ? pak->network_start : pak->data_start;
        if (ipv6 != cfg.acl_ipv6 || data == nullptr || pak->data_start == nullptr || data < pak->data_start ||
            static_cast<uint32_t>(data - pak->data_start) >= pak->length) {
            return false;
        }
        const uint32_t length = pak->length - static_cast<uint32_t>(data - pak->data_start);
        const int r = ipv6 ? ipv6_acl_match_packet(cfg.acl, data, length)
                           : ipv4_acl_match_packet(cfg.acl, data, length);
        return r == 1;
    }
    if (ctx.prefix == nullptr) {
        return false;
    }
    const fib_prefix_st &pfx = *ctx.prefix;
    const uint32_t size = address_size(pfx);
    if (size == 0 || (pfx.protocol == FIB_PROTOCOL_IPV6) != cfg.acl_ipv6) {
        return false;
    }
    uint8_t addr[16] = {};
    std::memcpy(addr, pfx.addr, size);
    const int r = cfg.acl_ipv6 ? ipv6_acl_match_prefix(cfg.acl, addr, pfx.length)
                               : ipv4_acl_match_prefix(cfg.acl, addr, pfx.length);
    return r == 1;
}

// The event test of fib_dbg_evtmon_match against a configuration.
bool event_matches(const EvtmonConfig &cfg, uint32_t event, uint32_t object_type, uint64_t object,
                   uint32_t action, uint32_t label, const fib_prefix_st *prefix, uint32_t ifhandle) {
    if (cfg.event != event) {
        return false;
    }
    switch (event) {
        case FIB_DBG_EVTMON_RTUPD:
        case FIB_DBG_EVTMON_TEUPD:
            if (cfg.action != action) {
                return false;
            }
            break;
        case FIB_DBG_EVTMON_RETRY:
            if (cfg.object_type != object_type) {
                return false;
            }
            break;
        default:
            return false;
    }
    switch (cfg.filter_type) {
        case FIB_DBG_EVTMON_FILTER_NONE:
            return true;
        case FIB_DBG_EVTMON_FILTER_PREFIX:
            return prefix_matches(cfg.prefix, prefix);
        case FIB_DBG_EVTMON_FILTER_LABEL:
            return cfg.label == label;
        case FIB_DBG_EVTMON_FILTER_IFH:
            return cfg.ifhandle == ifhandle;
        case FIB_DBG_EVTMON_FILTER_IFNAME: {
            const fib_format_lib_hooks_t *hooks = fib_format_lib_get_hooks();
            const uint32_t ifh = fib::diag::process_is_fib_mgr() && hooks->ifname_to_ifh != nullptr
                                     ? hooks->ifname_to_ifh(cfg.ifname)
                                     : 0;
            return ifh == ifhandle;
        }
        case FIB_DBG_EVTMON_FILTER_NEXTHOP:
            return prefix_matches(cfg.prefix, prefix) && cfg.ifhandle == ifhandle;
        case FIB_DBG_EVTMON_FILTER_OBJ_PTR:
            return cfg.object == object;
        default:
            return false;
    }
}

// ---- capture files ----

// A notice of the capture files: to the debug output while the event-monitor record is on, and
// to the platform-update monitor while it is active.
template <typename... Args>
void announce(uint32_t protocol, const char *format, Args... args) {
    if (debug_event_enabled(&fib_dbg_evts_array[FIB_DLT_EVENT_MONITOR])) {
        fib_dbgout_wrapper(FIB_DLT_EVENT_MONITOR, protocol, nullptr, nullptr, 2, fib_path_copy, __LINE__,
                           format, args...);
    }
    if (fib_dbg_pd_update_dbgout_is_enabled()) {
        fib_dbgout_pd_update_wrapper(protocol, nullptr, nullptr, 2, format, args...);
    }
}

void write_header(FILE *file, const EvtmonConfig &cfg, uint32_t count) {
    static constexpr char kRule[] =
        "========================================================================\n";
    std::fputs(kRule, file);
    std::fputs("Event-monitor configs:\n    ", file);
    if (cfg.event != 0) {
        std::fprintf(file, "event %s, ", fib_dbg_evtmon_type_get_string(cfg.event));
    }
    if (cfg.action != 0) {
        std::fprintf(file, "action %s, ", fib_dbg_evtmon_action_type_get_string(cfg.action));
    }
    if (cfg.object_type != 0) {
        std::fprintf(file, "obj-type %s, ", fib_dbg_evtmon_object_type_get_string(cfg.object_type));
    }
    std::fprintf(file, "iterations %u, count %u, max file size %uMB\n", cfg.iterations, count,
                 static_cast<unsigned>(g_max_file_size.load() / files::kMiB));
    if (cfg.filter_type == 0) {
        std::fputs("\nEvent-monitor filters: None\n", file);
    } else {
        std::fprintf(file, "\nEvent-monitor filters:\n    type %s, ",
                     fib_dbg_evtmon_filter_type_get_string(cfg.filter_type));
        if (cfg.prefix.addr != nullptr) {
            std::fprintf(file, "prefix %s, ", fib_dbg_fmt_prefix(&cfg.prefix));
        }
        if (cfg.label != FIB_DBG_EVTMON_LABEL_NONE) {
            std::fprintf(file, "label %u, ", cfg.label);
        }
        if (cfg.ifhandle != 0) {
            std::fprintf(file, "ifhandle 0x%x, ", cfg.ifhandle);
        }
        if (cfg.ifname[0] != '\0') {
            std::fprintf(file, "interface name %s, ", cfg.ifname);
        }
        if (cfg.object != 0) {
            std::fprintf(file, "obj-ptr %p", reinterpret_cast<void *>(cfg.object));
        }
        std::fputs("\n", file);
    }
    if (cfg.acl != nullptr || cfg.vrf_name != nullptr) {
        char options[40] = {};
        int used = 0;
        if (cfg.acl != nullptr) {
            used = std::snprintf(options, sizeof options, "acl %p,", static_cast<void *>(cfg.acl));
        }
        if (cfg.vrf_name != nullptr && used >= 0 && static_cast<size_t>(used) < sizeof options) {
            std::snprintf(options + used, sizeof options - used, "vrf %s,", cfg.vrf_name);
        }
        std::fprintf(file, "\nOther options: %s\n", options);
    }
    std::fputs(kRule, file);
    std::fflush(file);
}

// Opens the file of protocol p's configuration (its file lock held). The notices print while no
// file is open, so they never come back to this file.
void open_capture(ProtocolState &st) {
    files::prepare();
    const ConfigRef cfg = st.cfg.load();
    if (cfg == nullptr) {
        FIB_REPORT("Missing evtmon configs");
        return;
    }
    char leaf[kNameSize];
    int n = std::snprintf(leaf, sizeof leaf, "%s.%s.%s", fib::diag::debug_process_name(),
                          files::protocol_name(cfg->protocol).c_str(),
                          fib_dbg_evtmon_type_get_string_short(cfg->event));
    if (cfg->action != 0 && n >= 0 && static_cast<size_t>(n) < sizeof leaf) {
        n += std::snprintf(leaf + n, sizeof leaf - n, ".%s",
                           fib_dbg_evtmon_action_type_get_string_short(cfg->action));
    }
    if (cfg->object_type != 0 && n >= 0 && static_cast<size_t>(n) < sizeof leaf) {
        std::snprintf(leaf + n, sizeof leaf - n, ".%s",
                      fib_dbg_evtmon_object_type_get_string_short(cfg->object_type));
    }
    files::make_name(st.name, sizeof st.name, leaf);
    announce(cfg->protocol, "Event-monitoring debug output is saved to file %s", st.name);
    if (st.count == cfg->iterations || cfg->event == FIB_DBG_EVTMON_ALL) {
        files::rotate(st.name);
        st.bytes = 0;
    }
    FILE *file = files::open_append(st.name);
    if (file == nullptr) {
        announce(cfg->protocol, "Error: %s. Failed to open file, %s", std::strerror(errno), st.name);
        return;
    }
    write_header(file, *cfg, st.count);
    st.file = file;
}

// Opens the protocol's file and marks the capture activated. For the manager's event, only while
// the configuration is the one the event belongs to: an activation without a match takes the
// current one.
void activate(ProtocolState &st, bool for_event) {
    {
        const std::lock_guard lock(st.file_mu);
        if (for_event) {
            const uint64_t current = st.cfg.load().generation();
            uint64_t event = st.event_generation.load(std::memory_order_relaxed);
            if (event == 0) {
                event = current;
                st.event_generation.store(event, std::memory_order_relaxed);
            }
            if (event != current) {
                return;  // matched under a value since changed: not this value's event
            }
        }
        if (st.file.load() == nullptr) {
            open_capture(st);
        }
        st.activated = true;
    }
    g_page = 1;
}

// Whether the manager's event (if one is open) belongs to the current configuration (the
// protocol's file lock held).
bool event_is_current(const ProtocolState &st, const ConfigRef &current) {
    const uint64_t event = st.event_generation.load(std::memory_order_relaxed);
    return event == 0 || event == current.generation();
}

// Closes the protocol's file (its file lock held).
void close_capture(ProtocolState &st) {
    FILE *file = st.file.exchange(nullptr);
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "****************************** - Page %d - ******************************\n",
                 static_cast<int>(g_page.load()));
    std::fflush(file);
    std::fclose(file);
}

}  // namespace

namespace fib::diag {

bool evtmon_captures_this_thread() {
    const int p = evtmon_thread_slot();
    if (p != FIB_PROTOCOL_IPV4 && p != FIB_PROTOCOL_IPV6) {
        return false;
    }
    return proto(p).count != 0 && proto(p).activated;
}

}  // namespace fib::diag

extern "C" {

zerkno fib_dbg_evtmon_config_cb(int operation, debug_event_st *record, void *debug_ctx) {
    if (operation == 0) {
        return 0;
    }
    if (operation != 1 && operation != 2) {
        return FIB_DBG_EVTMON_BAD_CONFIG;
    }
    if (record == nullptr || record->index == kDbgMem) {
        return 0;
    }
    const std::lock_guard lock(state().config_mu);
    return operation == 1 ? configure(record, debug_ctx) : unconfigure(record);
}

int fib_dbg_evtmon_filter_match_cb(const void *filter_ctx, const void *filter) {
    const auto *ctx = static_cast<const fib_dbg_filter_ctx_st *>(filter_ctx);
    const RecordSlot *slot = slot_of_filter(filter);
    const ConfigRef cfg = slot != nullptr ? slot->cfg.load() : nullptr;
    if (ctx == nullptr || cfg == nullptr) {
        return 1;
    }
    if (cfg->protocol != FIB_PROTOCOL_COMMON && cfg->protocol != ctx->protocol) {
        // MPLS prints follow an IPv4 or IPv6 capture while it is activated.
        const bool follows = ctx->protocol == FIB_PROTOCOL_MPLS && cfg->protocol <= FIB_PROTOCOL_IPV6 &&
                             proto(cfg->protocol).activated;
        if (!follows) {
            return 0;
        }
    }
    if (cfg->vrf_name != nullptr &&
        (ctx->table == nullptr || std::strncmp(ctx->table->name, cfg->vrf_name, FIB_TABLE_NAME_SIZE) != 0 ||
         std::strlen(cfg->vrf_name) >= FIB_TABLE_NAME_SIZE)) {
        return 0;
    }
    if (cfg->acl != nullptr && !acl_passes(*cfg, *ctx)) {
        return 0;
    }
    return ctx->level <= cfg->level ? 1 : 0;
}

int fib_dbg_evtmon_match(uint32_t protocol, uint32_t event, uint32_t object_type, uint64_t object,
                         uint32_t action, uint32_t label, const fib_prefix_st *prefix, uint32_t ifhandle) {
    if (protocol > FIB_PROTOCOL_IPV6 || fib::diag::evtmon_thread_slot() != static_cast<int>(protocol)) {
        return 0;
    }
    ProtocolState &st = proto(protocol);
    const ConfigRef cfg = st.cfg.load();
    const bool matched = st.count != 0 && cfg != nullptr &&
                         event_matches(*cfg, event, object_type, object, action, label, prefix, ifhandle);
    // The event that follows belongs to this configuration (none when it did not match).
    st.event_generation.store(matched ? cfg.generation() : 0, std::memory_order_relaxed);
    return matched ? 1 : 0;
}

bool fib_dbg_evtmon_is_capture_desired(uint32_t protocol) {
    return valid_protocol(protocol) && proto(protocol).count != 0;
}

bool fib_dbg_evtmon_is_capture_activated(uint32_t protocol) {
    return valid_protocol(protocol) && proto(protocol).activated;
}

uint32_t fib_dbg_evtmon_get_capture_count(uint32_t protocol) {
    if (!valid_protocol(protocol) || fib::diag::evtmon_thread_slot() != static_cast<int>(protocol)) {
        return 0;
    }
    const uint32_t count = proto(protocol).count;
    const ConfigRef cfg = proto(protocol).cfg.load();
    return count != 0 && cfg != nullptr ? cfg->iterations - count + 1 : 0;
}

void fib_dbg_evtmon_decr_capture_count(uint32_t protocol) {
    if (!valid_protocol(protocol)) {
        return;
    }
    ProtocolState &st = proto(protocol);
    const std::lock_guard lock(st.file_mu);
    const ConfigRef cfg = st.cfg.load();
    if (cfg == nullptr || cfg->event == FIB_DBG_EVTMON_ALL || !event_is_current(st, cfg)) {
        return;  // an event of a value since changed spends nothing of the new one
    }
    // A change may clear the count meanwhile: it must not wrap.
    uint32_t count = st.count;
    while (count != 0 && !st.count.compare_exchange_weak(count, count - 1)) {
    }
}

void fib_dbg_evtmon_set_capture_count(uint32_t protocol, uint32_t count) {
    if (valid_protocol(protocol)) {
        proto(protocol).count = count;
    }
}

void fib_dbg_evtmon_clear_capture_count(uint32_t protocol) { fib_dbg_evtmon_set_capture_count(protocol, 0); }

void fib_dbg_evtmon_set_capture_activated(uint32_t protocol) {
    if (valid_protocol(protocol)) {
        activate(proto(protocol), true);
    }
}

// Ends the manager's event. When the value changed during it, the change has closed the
// event's capture already, and what is open now is the new value's.
void fib_dbg_evtmon_clear_capture_activated(uint32_t protocol) {
    if (!valid_protocol(protocol)) {
        return;
    }
    ProtocolState &st = proto(protocol);
    const std::lock_guard lock(st.file_mu);
    const bool current = event_is_current(st, st.cfg.load());
    st.event_generation.store(0, std::memory_order_relaxed);
    if (current) {
        st.activated = false;
        close_capture(st);
    }
}

FILE *fib_dbg_evtmon_get_file_ptr(void) {
    const int slot = fib::diag::evtmon_thread_slot();
    if (FILE *pd = fib::diag::pd_update_file_of_slot(slot); pd != nullptr) {
        return pd;
    }
    return slot == FIB_PROTOCOL_IPV4 || slot == FIB_PROTOCOL_IPV6 ? proto(slot).file.load() : nullptr;
}

bool fib_dbg_evtmon_could_save_to_file(void) { return fib_dbg_evtmon_get_file_ptr() != nullptr; }

void fib_dbg_dbgout_to_filev(const char *prefix, const char *format, va_list args) {
    const int p = fib::diag::evtmon_thread_slot();
    if (p != FIB_PROTOCOL_IPV4 && p != FIB_PROTOCOL_IPV6) {
        return;
    }
    ProtocolState &st = proto(p);
    if (format == nullptr || st.file.load(std::memory_order_relaxed) == nullptr) {
        return;  // not capturing: no lock taken
    }
    const std::lock_guard lock(st.file_mu);
    FILE *file = st.file.load();
    if (file == nullptr) {
        return;
    }
    char stamp[96];
    files::node_and_time(stamp, sizeof stamp);
    int written = std::fprintf(file, "%s", stamp);
    if (prefix != nullptr) {
        written += std::fprintf(file, " %s", prefix);
    }
    written += std::fputc(' ', file) != EOF ? 1 : 0;
    const int text = std::vfprintf(file, format, args);
    written += text > 0 ? text : 0;
    written += std::fputc('\n', file) != EOF ? 1 : 0;
    std::fflush(file);  // a capture is read while it runs, and kept if the process dies
    st.bytes += written > 0 ? static_cast<uint64_t>(written) : 0;
    if (st.bytes > g_max_file_size.load()) {
        close_capture(st);
        ++g_page;
        open_capture(st);
        st.bytes = 0;
    }
}

void fib_dbg_dbgout_to_file(const char *prefix, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fib_dbg_dbgout_to_filev(prefix, format, args);
    va_end(args);
}

}  // extern "C"
