// A query path of a system-database reader, through the statistics backend: parsed with the
// module's tables (names, hexadecimal arguments, "," and "/"), then the item's get, set or
// data-list handler with a host whose callbacks answer from the remaining bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fib_stats_module.h"
#include "plat/hivetree.h"

namespace {

// Set anew by each run before a handler is called, and pointing into the fuzzer's own input, so
// valid only during that run. The callbacks read it without advancing, so all of them in one run
// see the same bytes.
const uint8_t *g_rest;
size_t g_rest_size;

// A host answer: a code (mostly 0) and a result word from the input.
zerkno take(uint32_t *result) {
    // Missing bytes stay zero, so an exhausted input answers success with a zero result.
    uint8_t b[2] = {0, 0};
    std::memcpy(b, g_rest, g_rest_size < 2 ? g_rest_size : 2);
    // Values 200 to 255 map to 0 to 55: a byte of 203 gives result 3, while 200 still gives 0.
    if (result != nullptr) {
        *result = b[1] < 200 ? 0 : b[1] - 200;
    }
    // Codes 220 to 255 are returned unchanged as errors.
    return b[0] < 220 ? 0 : b[0];
}

zerkno host_global(void *p) {
    auto *req = static_cast<fib_statistics_global_bag_req_st *>(p);
    std::memset(&req->bag, 0x5a, sizeof req->bag);
    // The fill would otherwise leave a wild pointer here for a reader to follow.
    req->bag.traffic.fsbt_acl_name = nullptr;
    return take(nullptr);
}
zerkno host_clear_global(void *) { return take(nullptr); }
zerkno host_bgp_pa(void *p) {
    auto *req = static_cast<fib_statistics_bgp_pa_req_st *>(p);
    // The code is held until the end, so the fields below are filled even when an error is
    // returned.
    const zerkno rc = take(req->results);
    // Byte 2 packs both directions: 0x2d gives input configured with 2 tables and output
    // configured with 2 tables.
    req->input_configured = g_rest_size > 2 ? g_rest[2] & 1 : 0;
    req->input_tables = g_rest_size > 2 ? (g_rest[2] >> 1) & 3 : 0;
    req->output_configured = g_rest_size > 2 ? (g_rest[2] >> 3) & 1 : 0;
    req->output_tables = g_rest_size > 2 ? (g_rest[2] >> 4) & 3 : 0;
    if (g_rest_size > 3 && g_rest[3] == 0xff) {
        req->data = nullptr;
    }
    return rc;
}
zerkno host_req(void *p) { return take(static_cast<fib_statistics_req_st *>(p)->results); }
zerkno host_clear(void *p) { return take(static_cast<fib_statistics_clear_req_st *>(p)->results); }
zerkno host_mpls(void *p) {
    static_cast<fib_statistics_mpls_req_st *>(p)->bag.fsm_path_cnt = 1;
    return take(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Byte 0: operation and whether host slots are missing; then a NUL-ended path; the rest
    // feeds the host.
    const uint8_t op = data[0];
    // Without a NUL the whole remainder is the path and the host bytes are empty. For 01 'a' 'b'
    // 00 dd, the path is "ab" and one host byte is left.
    const auto *end = static_cast<const uint8_t *>(std::memchr(data + 1, 0, size - 1));
    const size_t path_len = end != nullptr ? static_cast<size_t>(end - (data + 1)) : size - 1;
    // The input has no guaranteed terminator, and the handlers take a C string.
    const std::string path(reinterpret_cast<const char *>(data + 1), path_len);
    g_rest = end != nullptr ? end + 1 : data + size;
    g_rest_size = static_cast<size_t>(data + size - g_rest);

    // The callback table outlives a run, so the slots are written again each time; bit 2 empties
    // two of them.
    const bool slots = (op & 4) == 0;
    fib_statistics_dll_callbacks[FIB_STATS_CB_GET_DROPS] = slots ? host_global : nullptr;
    fib_statistics_dll_callbacks[FIB_STATS_CB_GET_EXCEPTIONS] = host_global;
    fib_statistics_dll_callbacks[FIB_STATS_CB_GET_TRAFFIC] = host_global;
    fib_statistics_dll_callbacks[FIB_STATS_CB_CLEAR_DROPS] = host_clear_global;
    fib_statistics_dll_callbacks[FIB_STATS_CB_CLEAR_EXCEPTIONS] = host_clear_global;
    fib_statistics_dll_callbacks[FIB_STATS_CB_GET_BGP_PA] = host_bgp_pa;
    fib_statistics_dll_callbacks[FIB_STATS_CB_CLEAR_BGP_PA] = slots ? host_clear : nullptr;
    fib_statistics_dll_callbacks[FIB_STATS_CB_GET_RPF] = host_req;
    fib_statistics_dll_callbacks[FIB_STATS_CB_CLEAR_RPF] = host_clear;
    fib_statistics_dll_callbacks[FIB_STATS_CB_GET_MPLS_LABEL] = host_mpls;

    static fib_statistics_edm_ctx_st ctx = {&fib_statistics_edm_bgen_data, 0x100, 0};
    switch (op & 3) {
        case 0: {
            hivetree_edm_get_info_td info{&ctx, 0, 0, nullptr, nullptr};
            fib_statistics_edm_get_cb(nullptr, &ctx, "/", path.c_str(), &info, 0);
            break;
        }
        case 1: {
            hivetree_edm_set_info_td info{&ctx, nullptr, 0, 0};
            fib_statistics_edm_set_cb(nullptr, &ctx, "/", path.c_str(), &info, 0);
            break;
        }
        // Values 2 and 3 both land here, so the data list gets half of the operation codes.
        default: {
            hivetree_edm_get_info_td info{&ctx, 0, 0, nullptr, nullptr};
            fib_statistics_edm_datalist_cb(nullptr, &ctx, "/", path.c_str(), &info, 0);
            // The list is released here, after the handler returns, so that repeated runs do not
            // accumulate memory.
            hivetree_datalist_free(info.datalist);
            break;
        }
    }
    return 0;
}
