/*
 * Formats an address as text in a per-thread buffer, so a result lasts until the same thread's
 * next call. A null address and an unknown family give placeholder text instead of a null pointer.
 */
#include "plat/ip_addr_string.h"

#include <arpa/inet.h>

#include <cstdio>

namespace {
constexpr uint8_t kFamilyIpv4 = 2;
constexpr uint8_t kFamilyIpv6 = 10;
}  // namespace

extern "C" const char *ip_addr_string(const ip_addr_t *addr) {
    thread_local char text[INET6_ADDRSTRLEN + 32];
    if (addr == nullptr) {
        return "(null)";
    }
    const int af = addr->family == kFamilyIpv4 ? AF_INET : addr->family == kFamilyIpv6 ? AF_INET6 : -1;
    if (af < 0 || inet_ntop(af, addr->addr, text, sizeof text) == nullptr) {
        std::snprintf(text, sizeof text, "<unknown family %u>", static_cast<unsigned>(addr->family));
    }
    return text;
}
