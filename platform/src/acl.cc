/*
 * Keeps named IPv4 and IPv6 access lists in memory and answers whether a prefix, or a packet's
 * destination address, matches one. Tests define the lists; the C calls look them up by name, with
 * or without counting a reference, and the match calls take the resulting pointer. Each match
 * first passes through count_call, which updates the counters and may supply a scripted answer in
 * place of a comparison. One non-recursive mutex guards all of this state, so helpers that lock
 * are called before it is taken.
 */
#include "plat/acl.h"

#include <arpa/inet.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plat/testing_acl.h"
#include "state.h"

struct acl_list_st {
    struct Entry {
        std::uint8_t addr[16];
        std::uint32_t length;
    };
    int family;  // 0 IPv4, 1 IPv6
    std::vector<Entry> entries;
    int references = 0;
};

namespace {

// These values double as indexes into Lists::by_name, so they must stay 0 and 1.
constexpr int kIpv4 = 0, kIpv6 = 1;

struct Lists {
    std::mutex mu;
    // Never erased: a list handed out stays valid; redefining it replaces its entries.
    std::map<std::string, std::unique_ptr<acl_list_st>> by_name[2];
    std::uint64_t foreign_calls = 0;
    std::uint64_t match_calls = 0;
    std::deque<int> scripted;
};

// Allocated once and never freed, so calls made during static destruction still find the mutex and
// the lists.
Lists &lists() {
    static Lists *l = new Lists;
    return *l;
}

// Clears the counters and the pending script only; the lists, their entries and their reference
// counts survive a reset.
void reset_calls() {
    Lists &l = lists();
    std::lock_guard lock(l.mu);
    l.foreign_calls = 0;
    l.match_calls = 0;
    l.scripted.clear();
}

void hook_reset() {
    static const bool hooked = (plat::detail::add_reset_hook(reset_calls), true);
    (void)hooked;
}

acl_list_st *find(int family, const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    Lists &l = lists();
    std::lock_guard lock(l.mu);
    auto it = l.by_name[family].find(name);
    return it == l.by_name[family].end() ? nullptr : it->second.get();
}

// Answers 22 for a missing argument and 2 for an unknown name; *list is null after any failure
// past the argument check.
zerkno get_list(int family, const char *name, acl_list_st **list) {
    if (name == nullptr || list == nullptr) {
        return 22;
    }
    *list = nullptr;
    const char *service = family == kIpv4 ? "ipv4_acl_getlist_evm" : "ipv6_acl_get_list";
    if (std::uint32_t status = 0; plat::detail::should_fail(service, &status)) {
        return status;
    }
    acl_list_st *acl = find(family, name);
    if (acl == nullptr) {
        return 2;
    }
    // find has already let go of the mutex, so it can be taken again here; acl stays valid in
    // between because lists are never erased.
    std::lock_guard lock(lists().mu);
    ++acl->references;
    *list = acl;
    return 0;
}

void release(acl_list_st *list) {
    if (list == nullptr) {
        return;
    }
    std::lock_guard lock(lists().mu);
    --list->references;
}

bool bits_equal(const std::uint8_t *a, const std::uint8_t *b, std::uint32_t bits) {
    const std::uint32_t bytes = bits / 8;
    if (std::memcmp(a, b, bytes) != 0) {
        return false;
    }
    const std::uint32_t rest = bits % 8;
    // Returning here also keeps a 128-bit compare from reading a[16], one past the address.
    if (rest == 0) {
        return true;
    }
    // For 20 bits, two whole bytes are compared and rest is 4, giving mask 0xF0 for the third.
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (a[bytes] & mask) == (b[bytes] & mask);
}

// Counts the call; answers a scripted value when one is pending.
std::optional<int> count_call(int family, const acl_list_st *acl, bool *foreign) {
    hook_reset();
    Lists &l = lists();
    std::lock_guard lock(l.mu);
    ++l.match_calls;
    *foreign = acl != nullptr && acl->family != family;
    if (*foreign) {
        ++l.foreign_calls;
    }
    // Scripted answers are used up in order, one per call, and win even over a null or foreign
    // list.
    if (!l.scripted.empty()) {
        const int answer = l.scripted.front();
        l.scripted.pop_front();
        return answer;
    }
    return std::nullopt;
}

int match(int family, const acl_list_st *acl, const void *address, std::uint32_t length) {
    bool foreign = false;
    if (const auto scripted = count_call(family, acl, &foreign)) {
        return *scripted;
    }
    const std::uint32_t max_bits = family == kIpv6 ? 128 : 32;
    if (foreign || acl == nullptr || address == nullptr || length > max_bits) {
        return 0;
    }
    std::uint8_t addr[16] = {};
    // Copies the full 4 or 16 bytes whatever length says, so the caller must supply a whole
    // address even for a short prefix.
    std::memcpy(addr, address, max_bits / 8);
    std::lock_guard lock(lists().mu);
    for (const auto &e : acl->entries) {
        if (length >= e.length && bits_equal(addr, e.addr, e.length)) {
            return 1;
        }
    }
    return 0;
}

// The destination address of an IPv4 (bytes 16..19) or IPv6 (bytes 24..39) header.
int match_packet(int family, const acl_list_st *acl, const void *data, std::uint32_t length) {
    const std::uint32_t offset = family == kIpv6 ? 24 : 16;
    const std::uint32_t size = family == kIpv6 ? 16 : 4;
    // A packet too short to hold the destination (under 20 bytes for IPv4, 40 for IPv6) still
    // counts as a call and uses up a scripted answer; without one it does not match.
    if (data == nullptr || length < offset + size) {
        bool foreign = false;
        return count_call(family, acl, &foreign).value_or(0);
    }
    return match(family, acl, static_cast<const std::uint8_t *>(data) + offset, size * 8);
}

}  // namespace

extern "C" {

const acl_list_st *ipv4_acl_get_by_name(const char *name) { return find(kIpv4, name); }
const acl_list_st *ipv6_acl_get_by_name(const char *name) { return find(kIpv6, name); }

int ipv4_acl_match_prefix(const acl_list_st *acl, const void *address, uint32_t length) {
    return match(kIpv4, acl, address, length);
}

int ipv6_acl_match_prefix(const acl_list_st *acl, const void *address, uint32_t length) {
    return match(kIpv6, acl, address, length);
}

zerkno ipv4_acl_getlist_evm(void *event_manager, const char *name, acl_list_st **list) {
    (void)event_manager;
    return get_list(kIpv4, name, list);
}

zerkno ipv6_acl_get_list(const char *name, acl_list_st **list) { return get_list(kIpv6, name, list); }

void ipv4_acl_release(acl_list_st *list) { release(list); }
void ipv6_acl_release(acl_list_st *list) { release(list); }

int ipv4_acl_match_packet(const acl_list_st *acl, const void *data, uint32_t length) {
    return match_packet(kIpv4, acl, data, length);
}

int ipv6_acl_match_packet(const acl_list_st *acl, const void *data, uint32_t length) {
    return match_packet(kIpv6, acl, data, length);
}

}  // extern "C"

namespace plat::testing {

bool acl_define(bool ipv6, const std::string &name, const std::vector<std::string> &entries) {
    // Parsed in full first, so a bad address or length returns false with any existing list
    // untouched.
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
    auto &slot = l.by_name[ipv6 ? kIpv6 : kIpv4][name];
    // A redefinition keeps the object, so pointers already handed out see the new entries and the
    // reference count carries over.
    if (!slot) {
        slot = std::make_unique<acl_list_st>();
        slot->family = ipv6 ? kIpv6 : kIpv4;
    }
    slot->entries = std::move(parsed);
    return true;
}

int acl_references(bool ipv6, const std::string &name) {
    const acl_list_st *acl = find(ipv6 ? kIpv6 : kIpv4, name.c_str());
    if (acl == nullptr) {
        return -1;
    }
    std::lock_guard lock(lists().mu);
    return acl->references;
}

std::uint64_t acl_foreign_calls() {
    std::lock_guard lock(lists().mu);
    return lists().foreign_calls;
}

std::uint64_t acl_match_calls() {
    std::lock_guard lock(lists().mu);
    return lists().match_calls;
}

void acl_script_matches(const std::vector<int> &answers) {
    hook_reset();
    std::lock_guard lock(lists().mu);
    lists().scripted.assign(answers.begin(), answers.end());
}

}  // namespace plat::testing
