#include "plat/acl.h"

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/testing_acl.h"

struct acl_list_st {
    struct Entry {
        std::uint8_t addr[16];
        std::uint32_t length;
    };
    std::vector<Entry> entries;
};

namespace {

struct Lists {
    std::mutex mu;
    // Never erased: a list handed out stays valid; redefining it replaces its entries.
    std::map<std::string, std::unique_ptr<acl_list_st>> by_name[2];
};

Lists &lists() {
    static Lists *l = new Lists;
    return *l;
}

const acl_list_st *find(int family, const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    Lists &l = lists();
    std::lock_guard lock(l.mu);
    auto it = l.by_name[family].find(name);
    return it == l.by_name[family].end() ? nullptr : it->second.get();
}

bool bits_equal(const std::uint8_t *a, const std::uint8_t *b, std::uint32_t bits) {
    const std::uint32_t bytes = bits / 8;
    if (std::memcmp(a, b, bytes) != 0) {
        return false;
    }
    const std::uint32_t rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (a[bytes] & mask) == (b[bytes] & mask);
}

int match(const acl_list_st *acl, const void *address, std::uint32_t length, std::uint32_t max_bits) {
    if (acl == nullptr || address == nullptr || length > max_bits) {
        return 0;
    }
    std::uint8_t addr[16] = {};
    std::memcpy(addr, address, max_bits / 8);
    std::lock_guard lock(lists().mu);
    for (const auto &e : acl->entries) {
        if (length >= e.length && bits_equal(addr, e.addr, e.length)) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

const acl_list_st *ipv4_acl_get_by_name(const char *name) { return find(0, name); }
const acl_list_st *ipv6_acl_get_by_name(const char *name) { return find(1, name); }

int ipv4_acl_match_prefix(const acl_list_st *acl, const void *address, uint32_t length) {
    return match(acl, address, length, 32);
}

int ipv6_acl_match_prefix(const acl_list_st *acl, const void *address, uint32_t length) {
    return match(acl, address, length, 128);
}

}  // extern "C"

namespace plat::testing {

bool acl_define(bool ipv6, const std::string &name, const std::vector<std::string> &entries) {
    std::vector<acl_list_st::Entry> parsed;
    for (const std::string &text : entries) {
        acl_list_st::Entry e{};
        const size_t slash = text.find('/');
        const std::string addr = text.substr(0, slash);
        const std::uint32_t max_bits = ipv6 ? 128 : 32;
        e.length = max_bits;
        if (slash != std::string::npos) {
            e.length = static_cast<std::uint32_t>(std::stoul(text.substr(slash + 1)));
        }
        if (e.length > max_bits || inet_pton(ipv6 ? AF_INET6 : AF_INET, addr.c_str(), e.addr) != 1) {
            return false;
        }
        parsed.push_back(e);
    }
    Lists &l = lists();
    std::lock_guard lock(l.mu);
    auto &slot = l.by_name[ipv6 ? 1 : 0][name];
    if (!slot) {
        slot = std::make_unique<acl_list_st>();
    }
    slot->entries = std::move(parsed);
    return true;
}

}  // namespace plat::testing
