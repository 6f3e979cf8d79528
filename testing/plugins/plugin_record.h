// The recorder every test plug-in shares (each library has its own copy).
#pragma once

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "aib_types.h"
#include "plat/pagebay.h"
#include "test_plugins.h"

namespace {

aib::testing::PluginCalls g_calls;

// The window header's external-data mutex is error-checking: locking it again from the thread
// that holds it answers EDEADLK.
int ext_mutex_held() {
    void *start = nullptr;
    std::uint32_t id = 0;
    if (pagebay_open("aib", 0, 0, 0, sizeof(aib_shm_hdr_st), &start, &id) != 0 || start == nullptr) {
        return -1;
    }
    auto *h = static_cast<aib_shm_hdr_st *>(start);
    const int rc = pthread_mutex_lock(&h->ext_mutex);
    if (rc == 0) {
        pthread_mutex_unlock(&h->ext_mutex);
        return 0;
    }
    return rc == EDEADLK ? 1 : -1;
}

void record(const char *function, const void *first, std::uint64_t a, std::uint64_t b, std::uint64_t c,
            std::uint64_t d, const std::uint8_t *data, std::uint32_t length) {
    if (g_calls.count >= aib::testing::kPluginCallsMax) {
        return;
    }
    aib::testing::PluginCall &call = g_calls.calls[g_calls.count++];
    std::strncpy(call.function, function, sizeof call.function - 1);
    call.first = first;
    call.args[0] = a;
    call.args[1] = b;
    call.args[2] = c;
    call.args[3] = d;
    call.data_length = length;
    if (data != nullptr) {
        std::memcpy(call.data, data, std::min<std::size_t>(length, sizeof call.data));
    }
    call.ext_mutex_held = ext_mutex_held();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) aib::testing::PluginCalls *test_plugin_calls() {
    return &g_calls;
}
