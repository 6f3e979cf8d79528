// What a test plug-in records of each call it gets; a test reads it through the plug-in's
// exported test_plugin_calls (found with dlsym on the loaded library).
#pragma once

#include <cstdint>

namespace aib::testing {

struct PluginCall {
    char function[32];
    const void *first;  // the entry or the call record
    std::uint64_t args[4];
    std::uint32_t data_length;
    std::uint8_t data[64];
    int ext_mutex_held;  // the external-data mutex was held by the calling thread
};

constexpr int kPluginCallsMax = 64;

struct PluginCalls {
    int count;
    PluginCall calls[kPluginCallsMax];
};

using PluginCallsFn = PluginCalls *(*)();

}  // namespace aib::testing
