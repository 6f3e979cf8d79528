// The statistics module: start-up, the event connection that attaches the module to the system
// database (main and per-node bindings, backend registration) and to the collector, the backend
// entries, the packet client's events, and the generated backend tables.
#include "fib_stats_module.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/report.h"
#include "fib_catalogue.h"
#include "fib_client.h"
#include "fib_debug.h"
#include "fib_stats_bags.h"
#include "fib_stats_coll.h"
#include "fib_stats_module_internal.h"
#include "plat/evm_conn.h"
#include "plat/hivetree.h"
#include "plat/kex_errmsg.h"
#include "plat/nodeinfo.h"
#include "plat/pak_client.h"
#include "plat/path.h"
#include "plat/zerk.h"

// Starts the statistics module and joins the host's callbacks to the system database.
// fib_statistics_dll_init stores the host's settings and callbacks, builds the node inventory,
// registers the bags and opens an event connection. The connection's callback starts the
// collector, binds and registers the main path, then walks the inventory to do the same for each
// node. Later requests enter through kHandlers and are resolved against the static parse and term
// tables, whose handlers call the stored callbacks. One-time steps are guarded by flags set after
// success, so a repeated call tries again what failed.
FIB_DEFINE_PATH_COPY();

using fib::stats_module::kDltErrors;
using fib::stats_module::kDltEvents;

/* ---- Backend tables ---- */

namespace {
constexpr uint32_t N = BGEN_NONE;
// Child and sibling are positions in fib_statistics_edm_parse_arr, and N ends a chain. A name
// holds no terminal itself; its chain of arguments leads to one.
constexpr bgen_parse_entry_td name_entry(const char *name, uint32_t child, uint32_t sibling) {
    return {name, 0, BGEN_KIND_NAME, child, sibling, N, 0, 1, 0, {}};
}
// An argument: `terminal` when it is the item's last, else the argument that follows it.
constexpr bgen_parse_entry_td last_arg(uint32_t terminal) {
    return {nullptr, 0, BGEN_KIND_ARG, N, N, terminal, 0, 0, 0, {}};
}
// Its own terminal is N, because the handler is named by the last argument of the chain.
constexpr bgen_parse_entry_td arg_then(uint32_t next) {
    return {nullptr, 0, BGEN_KIND_ARG, next, N, N, 0, 2, 0, {}};
}
// A null pointer marks an operation the item does not offer: the clears have no get, the reads
// have no set, and bgp-pa alone has a datalist.
constexpr bgen_term_entry_td term(bgen_get_handler_fn get, bgen_set_handler_fn set,
                                  bgen_get_handler_fn datalist) {
    return {{}, get, set, {}, datalist};
}
}  // namespace

extern "C" {

// Entries 0 to 9 are the item names, linked by sibling; 10 to 24 are their arguments, linked by
// child. For example bgp-pa is entry 6: its child 16 leads to 17 and 18, and 18 holds terminal 6,
// which is fib_statistics_edm_get_bgp_pa. The links are plain positions, so an entry inserted in
// the middle means renumbering every link to an entry behind it.
constexpr bgen_parse_entry_td fib_statistics_edm_parse_arr[FIB_STATISTICS_EDM_PARSE_COUNT] = {
    name_entry("drops", 10, 1),
    name_entry("drops-clear", 11, 2),
    name_entry("exceptions", 12, 3),
    name_entry("exceptions-clear", 13, 4),
    name_entry("traffic", 14, 5),
    name_entry("mpls_label", 15, 6),
    name_entry("bgp-pa", 16, 7),
    name_entry("bgp-pa-clear", 19, 8),
    name_entry("rpf", 21, 9),
    name_entry("rpf-clear", 23, N),
    last_arg(0),
    last_arg(1),
    last_arg(2),
    last_arg(3),
    last_arg(4),
    last_arg(5),
    arg_then(17),
    arg_then(18),
    last_arg(6),
    arg_then(20),
    last_arg(7),
    arg_then(22),
    last_arg(8),
    arg_then(24),
    last_arg(9),
};

// The position of a term is the terminal number used by last_arg, so the order here must match the
// parse table: rpf ends in terminal 8, the ninth term.
constexpr bgen_term_entry_td fib_statistics_edm_term_arr[FIB_STATISTICS_EDM_TERM_COUNT] = {
    term(fib_statistics_edm_get_drops, nullptr, nullptr),
    term(nullptr, fib_statistics_edm_clear_drops, nullptr),
    term(fib_statistics_edm_get_exceptions, nullptr, nullptr),
    term(nullptr, fib_statistics_edm_clear_exceptions, nullptr),
    term(fib_statistics_edm_get_traffic, nullptr, nullptr),
    term(fib_statistics_edm_get_mpls_label, nullptr, nullptr),
    term(fib_statistics_edm_get_bgp_pa, nullptr, fib_statistics_edm_interface_datalist_bgp_pa),
    term(nullptr, fib_statistics_edm_set_bgp_pa, nullptr),
    term(fib_statistics_edm_get_rpf, nullptr, nullptr),
    term(nullptr, fib_statistics_edm_set_rpf, nullptr),
};

constexpr bgen_data_td fib_statistics_edm_bgen_data = {
    fib_statistics_edm_parse_arr, fib_statistics_edm_term_arr, FIB_STATISTICS_EDM_TERM_COUNT, 0, {}};

}  // extern "C"

// The backend functions walk these tables through a plain pointer, so entry size and entry count
// are pinned at build time.
static_assert(sizeof fib_statistics_edm_parse_arr == 25 * 48);
static_assert(sizeof fib_statistics_edm_term_arr == 10 * 104);
static_assert(sizeof fib_statistics_edm_bgen_data == 32);
// Catches a shifted table: the last name must end the sibling chain, and the third bgp-pa argument
// must lead to term 6.
static_assert(fib_statistics_edm_parse_arr[9].sibling == N && fib_statistics_edm_parse_arr[18].terminal == 6);

/* ---- State ---- */

extern "C" {
// Filled by fib_statistics_dll_init and looked up on each request; an empty slot makes its item
// answer as unsupported.
fib_statistics_dll_cb_fn fib_statistics_dll_callbacks[FIB_STATS_CB_COUNT];
// Set by the connection callback, not by fib_statistics_dll_init. Every backend registration
// passes it on, so it must be set before the first one.
event_manager_st *evm_fib;
uint32_t fib_statistics_dll_pak_connected;
// Both accounting flags start at 1 and take the host's values at start-up. The collector receives
// them in its one successful initialisation, so values from a later fib_statistics_dll_init are
// stored but not passed on to it.
uint32_t fib_statistics_interface_accounting = 1;
uint32_t fib_statistics_tunnel_accounting = 1;
fib_cpuless_node_inventory_t fib_stats_node_inventory;
}

namespace {

constexpr const char *kMainPath = "/oper/fib-statistics/&&/";
constexpr uint32_t kMainBindFlags = 18;
constexpr uint32_t kNodeBindFlags = 2;
constexpr const char *kHivetreeLibrary = "/pkg/lib/libhivetree.so";
constexpr size_t kNodePathSize = 101;  // at most 100 characters

event_conn_st *g_event_conn;
hivetree_handle_t *g_main_handle;
// Tells whether g_main_handle holds a binding that must be released before the path is bound
// again.
bool g_main_bound;
// One word shared by the main registration and all node registrations, so it cannot be used to
// tell them apart.
uint32_t g_reg_word;
// The main registration's context: shaped like a node's, with the local node id, so that the
// global items pass the host a real node id.
fib_statistics_edm_ctx_st g_main_ctx;
bool g_client_initialised;
bool g_inventory_built;
bool g_collector_initialised;
bool g_library_readable;

const char *err_text(zerkno rc) { return zerk_strerror(rc); }

// The system-database library is used only once its file has been found readable; the first
// positive check holds for the process.
bool library_readable() {
    // A failed check is not remembered, so a library that becomes readable later is picked up by
    // the next bind.
    if (!g_library_readable) {
        char path[4096];
        const char *mapped = plat_map_path(kHivetreeLibrary, path, sizeof path);
        g_library_readable = mapped != nullptr && access(mapped, R_OK) == 0;
    }
    return g_library_readable;
}

// Without a readable library the database function is not called at all, and the caller sees an
// ordinary error code that it can report.
zerkno bind(hivetree_handle_t **handle, const char *path, uint32_t flags) {
    return library_readable() ? _hivetree_bind(handle, path, flags) : FIB_STATS_E_NO_HIVETREE;
}

void unbind(hivetree_handle_t *handle) {
    if (library_readable()) {
        _hivetree_unbind(handle);
    }
}

const hivetree_edm_handlers_td kHandlers = {
    nullptr, fib_statistics_edm_get_cb, fib_statistics_edm_set_cb, {}, fib_statistics_edm_datalist_cb};

// The database is handed the address of ctx, so the context must outlive the registration:
// g_main_ctx is static, and a node's context lives in the node's own view.
zerkno register_backend(hivetree_handle_t *handle, fib_statistics_edm_ctx_st *ctx) {
    return hivetree_register_edm(handle, "", &kHandlers, evm_fib, 0, 0, ctx, 0, &g_reg_word);
}

}  // namespace

extern "C" {

void *fib_statistics_node_alloc(size_t size) { return std::malloc(size); }

// Needs non-null params and a callbacks array of FIB_STATS_CB_COUNT entries, with null for a
// callback the host lacks. Settings are stored before the connection is opened, because its
// callback reads them. A failure returns at once and keeps the steps already done.
zerkno fib_statistics_dll_init(const fib_statistics_dll_params_st *params,
                               const fib_statistics_dll_cb_fn *callbacks) {
    if (params == nullptr || callbacks == nullptr) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    char name[FIB_STATISTICS_CLIENT_NAME_SIZE];
    // The precision limits how many characters are read as well as written, so a client_name that
    // fills its array without a terminator is cut, not overrun.
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof name - 1), params->client_name);
    event_manager_st *evm = params->evm;
    fib_statistics_interface_accounting = params->intf_accounting;
    fib_statistics_tunnel_accounting = params->tunnel_accounting;
    std::memset(fib_statistics_dll_callbacks, 0, sizeof fib_statistics_dll_callbacks);
    std::memcpy(fib_statistics_dll_callbacks, callbacks, sizeof fib_statistics_dll_callbacks);

    if (!g_client_initialised) {
        if (const zerkno rc = fib_client_init(evm); rc != 0) {
            FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                                 "FIB-STATISTICS: Fail: fib-client-init fib API (%d, %s)",
                                 static_cast<int>(rc), err_text(rc));
            return rc;
        }
        // Set after success, so a failed start is tried again; fib_statistics_evm_conn_cb tests
        // the same flag and skips a client that is already up.
        g_client_initialised = true;
    }
    // The inventory must exist before the connection opens, because the connection callback walks
    // it.
    if (!g_inventory_built) {
        if (const zerkno rc =
                fib_cpuless_node_inventory_init(&fib_stats_node_inventory, fib_statistics_node_alloc);
            rc != 0) {
            FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                                 "FIB-STATISTICS: Fail: node inventory init fail:%s, (%d, %s)", name,
                                 static_cast<int>(rc), err_text(rc));
            return rc;
        }
        g_inventory_built = true;
    }
    if (const zerkno rc = bag_register_all_fib_statistics_bags(); rc != 0) {
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                             "FIB-STATISTICS: Fail: bag registration (%d, %s)", static_cast<int>(rc),
                             err_text(rc));
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                             "FIB-STATISTICS: Fail: edm dll init for client:%s, (%d, %s)", name,
                             static_cast<int>(rc), err_text(rc));
        return rc;
    }
    // The second evm is the context argument: it comes back as ctx in fib_statistics_evm_conn_cb,
    // which stores it in evm_fib.
    if (const zerkno rc = event_conn_create(&g_event_conn, evm, fib_statistics_evm_conn_cb, evm, 2);
        rc != 0) {
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                             "FIB-STATISTICS: Fail: event connection create (%d, %s)", static_cast<int>(rc),
                             err_text(rc));
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                             "FIB-STATISTICS: Fail: edm dll init for client:%s, (%d, %s)", name,
                             static_cast<int>(rc), err_text(rc));
        return rc;
    }
    // A connection that is already open counts as success.
    if (const zerkno rc = event_conn_open(g_event_conn); rc != 0 && rc != EVENT_CONN_E_ALREADY_OPEN) {
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                             "FIB-STATISTICS: Fail: edm dll init for client:%s, (%d, %s)", name,
                             static_cast<int>(rc), err_text(rc));
        return rc;
    }
    if (params->pak_connected == 0) {
        // Cleared before the connect call, so that a connected event delivered during the call is
        // not overwritten afterwards.
        fib_statistics_dll_pak_connected = 0;
        if (const zerkno rc = pak_client_conn_v2(fib_statistics_pak_client_cb, evm, 128, name, 1); rc != 0) {
            FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                                 "FIB-STATISTICS: Fail: Pak init for client:%s, (%d, %s)", name,
                                 static_cast<int>(rc), err_text(rc));
            return rc;
        }
    } else {
        // The host reports a packet connection of its own, so no second one is made.
        fib_statistics_dll_pak_connected = 1;
    }
    return 0;
}

// Brings the module up on the event manager and returns the connection id of the main binding, or
// -1. It may run more than once: client and collector start once, while the main and node bindings
// are released and made anew on each run.
int fib_statistics_evm_conn_cb(void *ctx) {
    evm_fib = static_cast<event_manager_st *>(ctx);
    if (!g_client_initialised) {
        if (const zerkno rc = fib_client_init(evm_fib); rc != 0) {
            FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                                 "FIB-STATISTICS: Fail: edm dll init fib API (%d, %s)", static_cast<int>(rc),
                                 err_text(rc));
            return -1;
        }
        g_client_initialised = true;
    }
    if (!g_collector_initialised) {
        if (const zerkno rc = fib_stats_coll_init(evm_fib, fib_statistics_interface_accounting,
                                                  fib_statistics_tunnel_accounting);
            rc != 0) {
            FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-STATISTICS: Fail: SCOL-API (%d, %s)",
                                 static_cast<int>(rc), err_text(rc));
            return -1;
        }
        g_collector_initialised = true;
    }
    if (g_main_bound) {
        unbind(g_main_handle);
        g_main_handle = nullptr;
        // Cleared before the new bind, so a failed bind leaves no stale handle to be released on
        // the next run.
        g_main_bound = false;
    }
    if (const zerkno rc = bind(&g_main_handle, kMainPath, kMainBindFlags); rc != 0) {
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-STATISTICS: Fail: hivetree bind (%d, %s)",
                             static_cast<int>(rc), err_text(rc));
        return -1;
    }
    // Set before the registration: if that fails, the next run still releases this binding.
    g_main_bound = true;
    g_main_ctx = {&fib_statistics_edm_bgen_data, platform_get_my_nodeid(), 0};
    if (const zerkno rc = register_backend(g_main_handle, &g_main_ctx); rc != 0) {
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                             "FIB-STATISTICS: Fail: edm registration (%d, %s)", static_cast<int>(rc),
                             err_text(rc));
        return -1;
    }
    int coid = -1;
    if (const zerkno rc = hivetree_conn_to_coid(g_main_handle, &coid); rc != 0) {
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-STATISTICS: Fail: conn to connid (%d, %s)",
                             static_cast<int>(rc), err_text(rc));
        // A missing connection id does not stop the start-up: the nodes are still opened, and the
        // result is then -1.
        coid = -1;
    }
    const int walked =
        fib_cpuless_node_walk(&fib_stats_node_inventory, nullptr, [](fib_cpuless_node_st *node, void *) {
            return static_cast<int>(fib_statistics_edm_open_node(node));
        });
    if (walked != 0) {
        const auto rc = static_cast<zerkno>(walked);
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                             "FIB-STATISTICS: Fail: fib_statistics_edm_open_node (%d, %s)", walked,
                             err_text(rc));
        return -1;
    }
    return coid;
}

// Binds and registers one node's path, releasing an earlier binding first, so it can be repeated
// for the same node. A null node is refused.
zerkno fib_statistics_edm_open_node(fib_cpuless_node_st *node) {
    if (node == nullptr) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    fib_cpuless_node_stats_st *view = fib_stats_node_view(node);
    view->edm_ctx = {&fib_statistics_edm_bgen_data, node->nodeid, 0};
    if (view->edm_bound != 0) {
        unbind(view->edm_handle);
        view->edm_handle = nullptr;
        view->edm_bound = 0;
    }
    // The fixed text takes 27 characters and a 32-bit id at most eight hex digits, so 35 at most;
    // node id 0x1f gives /oper/fib-statistics/node/1f/.
    char path[kNodePathSize];
    std::snprintf(path, sizeof path, "/oper/fib-statistics/node/%x/", node->nodeid);
    hivetree_handle_t *handle = nullptr;
    if (const zerkno rc = bind(&handle, path, kNodeBindFlags); rc != 0) {
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                             "FIB-STATISTICS: Fail: hivetree bind (%d, %s, %d)", static_cast<int>(rc),
                             err_text(rc), static_cast<int>(node->nodeid));
        return rc;
    }
    // The view takes the handle after a successful bind and before the registration, so a failed
    // registration leaves a binding that the next call releases.
    view->edm_handle = handle;
    view->edm_bound = 1;
    if (const zerkno rc = register_backend(handle, &view->edm_ctx); rc != 0) {
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                             "FIB-STATISTICS: Fail: hivetree_register_edm (%d, %s)", static_cast<int>(rc),
                             err_text(rc));
        return rc;
    }
    return 0;
}

// The context argument is unused here, as the item handlers take theirs from info. A path that
// matches no item is a normal outcome: it is returned without a log line.
zerkno fib_statistics_edm_get_cb(hivetree_handle_t *handle, void *, const char *bound_path,
                                 const char *item_path, hivetree_edm_get_info_td *info, uint32_t flags) {
    const zerkno rc =
        backend_edm_get(&fib_statistics_edm_bgen_data, handle, bound_path, item_path, info, flags);
    if (rc != 0 && rc != HIVETREE_E_NO_MATCH) {
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-STATISTICS: Fail: edm get errored (%s)",
                             err_text(rc));
    }
    return rc;
}

zerkno fib_statistics_edm_set_cb(hivetree_handle_t *handle, void *, const char *bound_path,
                                 const char *item_path, hivetree_edm_set_info_td *info, uint32_t flags) {
    const zerkno rc =
        backend_edm_set(&fib_statistics_edm_bgen_data, handle, bound_path, item_path, info, flags);
    if (rc != 0 && rc != HIVETREE_E_NO_MATCH) {
        FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-STATISTICS: Fail: edm set errored - (%s)",
                             err_text(rc));
    }
    return rc;
}

zerkno fib_statistics_edm_datalist_cb(hivetree_handle_t *handle, void *, const char *bound_path,
                                      const char *item_path, hivetree_edm_get_info_td *info, uint32_t flags) {
    const zerkno rc =
        backend_edm_datalist(&fib_statistics_edm_bgen_data, handle, bound_path, item_path, info, flags);
    if (rc == 0 || rc == HIVETREE_E_NO_MATCH) {
        return rc;
    }
    // Every other failure is replaced by one datalist code, so the original code shows up in this
    // debug message and not in the result.
    FIB_STATS_MODULE_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                         "FIB-STATISTICS: Fail: edm datalist not implemented (%d, %s)", static_cast<int>(rc),
                         err_text(rc));
    return FIB_STATS_EDM_E_DATALIST;
}

// Tracks the packet connection in fib_statistics_dll_pak_connected. Events other than cleanup and
// connected change nothing, and the result is 1 in each case that returns.
int fib_statistics_pak_client_cb(int event, void *arg1, void *arg2) {
    if (event == PAK_CLIENT_EVENT_CLEANUP) {
        fib_statistics_dll_pak_connected = 0;
        if (const int rc = pak_client_cleanup_done(arg1, arg2); rc < 0) {
            const kex_msg_rec_st *rec = kex_msg_rec_fib_init_getfn();
            // pak_client_cleanup_done reports failure as a negative number, so the sign is turned
            // before the text is looked up. The process then ends with status 1.
            kex_errmsg(rec, rec->severity, "FIB statistics dll pak client cleanup failed",
                       zerk_strerror(static_cast<zerkno>(-rc)));
            std::exit(1);
        }
    } else if (event == PAK_CLIENT_EVENT_CONNECTED) {
        fib_statistics_dll_pak_connected = 1;
    }
    return 1;
}

}  // extern "C"
