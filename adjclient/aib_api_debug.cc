// Debug categories of the library, the printer of one adjacency entry, the message catalogue
// and the raisers of the library's messages.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "aib_catalogue.h"
#include "aib_debug.h"
#include "aib_internal.h"
#include "plat/debug.h"
#include "plat/kex_errmsg.h"
#include "plat/zerk.h"
#include "plat/zu_syslog.h"

// Builds the library's debug categories, registers them with the debug framework, and formats its
// messages and entry dumps. The category array is built once, on first request, and published
// through an atomic pointer that category_on reads without a lock. Registration is a separate step
// under its own mutex, so the categories can be used before it and after a cleanup. The raisers
// fetch a catalogue record and pass the arguments its format expects, and the entry printer goes
// through category_on and hex_text.
#define KEX_CATALOGUE_DEF "aib_catalogue.def"
#define KEX_CATALOGUE_FACILITIES(F)                 \
    F(ADJCLIENT, "ADJCLIENT", "ROUTING", 0x01b0, 0) \
    F(AIB, "AIB", "ROUTING", 0x01b0, 2)
#include "kex_catalogue_gen.h"

namespace {

constexpr const char *kCategoryNames[AIB_DBG_CATEGORY_COUNT] = {"events", "shm",    "api",   "api-error",
                                                                "update", "packet", "errors"};
constexpr std::uint32_t kCategoryKind = 7;  // the word at byte 24 of every category record
constexpr std::size_t kKindOffset = 24;

debug_event_st g_categories[AIB_DBG_CATEGORY_COUNT];  // _adjclient_debug_flags
std::atomic<debug_event_st *> g_flags{nullptr};       // adjclient_debug_flags
std::once_flag g_categories_built;
std::mutex g_register_mu;
bool g_registered = false;

debug_event_st *categories() {
    std::call_once(g_categories_built, [] {
        for (unsigned i = 0; i < AIB_DBG_CATEGORY_COUNT; ++i) {
            debug_event_st &c = g_categories[i];
            // The records are both an array and a chain: category_on indexes them, while next
            // links them in the same order and ends in null at the last one.
            c.next = i + 1 < AIB_DBG_CATEGORY_COUNT ? &g_categories[i + 1] : nullptr;
            c.enabled = 0;
            std::memcpy(reinterpret_cast<std::uint8_t *>(&c) + kKindOffset, &kCategoryKind,
                        sizeof kCategoryKind);
            c.name = kCategoryNames[i];
        }
        g_flags.store(g_categories, std::memory_order_release);
    });
    return g_flags.load(std::memory_order_acquire);
}

}  // namespace

namespace aib {

const debug_event_st *category_on(unsigned category) {
    // The pointer stays null until categories() has run, so a debug point reached earlier counts
    // as off instead of reading an array that has not been filled in.
    debug_event_st *array = g_flags.load(std::memory_order_acquire);
    if (array == nullptr || category >= AIB_DBG_CATEGORY_COUNT) {
        return nullptr;
    }
    // The framework sets the word from whatever thread configures debugging.
    return debug_event_enabled(&array[category]) ? &array[category] : nullptr;
}

[[noreturn]] void assert_fail(const char *text, const char *file, unsigned line) {
    zu_syslog(2, "AIB_LIB: ~%s,%u~ - assertion failed: %s", file, line, text);
    std::fprintf(stderr, "AIB_LIB: ~%s,%u~ - assertion failed: %s\n", file, line, text);
    std::abort();
}

void raise_shm_fail(const char *text, std::uint32_t code) {
    const kex_msg_rec_st *rec = kex_msg_rec_aib_shm_fail_getfn();
    kex_errmsg(rec, rec->severity, text, zerk_strerror(code));
}

void raise_system_fail(const char *text, std::uint32_t code) {
    const kex_msg_rec_st *rec = kex_msg_rec_aib_system_fail_getfn();
    // The arguments must follow the record's format, which no compiler check ties to this call:
    // two strings and then the number, as in "AIB %s: %s (errno=%u)". The SHM_FAIL format takes
    // the two strings alone.
    kex_errmsg(rec, rec->severity, text, zerk_strerror(code), code);
}

void raise_adj_sanity_chk(std::uint32_t ifh) {
    const kex_msg_rec_st *rec = kex_msg_rec_adjclient_adj_sanity_chk_getfn();
    kex_errmsg(rec, rec->severity, ifh);
}

void raise_extra_unlock(std::uint32_t jid, const void *entry, std::uint32_t ifh, std::uint32_t proto) {
    const kex_msg_rec_st *rec = kex_msg_rec_adjclient_extra_unlock_getfn();
    kex_errmsg(rec, rec->severity, jid, entry, ifh, proto);
}

void hex_text(const std::uint8_t *bytes, std::size_t n, char *out, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (size == 0) {
        return;
    }
    std::size_t at = 0;
    // A byte is written only if both its digits and the final NUL fit, so the text is cut at a
    // whole byte. With size 120 the last byte goes in at 116, the next round fails on 118 + 2 <
    // 120, and the result is 59 bytes as 118 digits. A size of 1 or 2 gives an empty string.
    for (std::size_t i = 0; i < n && at + 2 < size; ++i) {
        out[at++] = kDigits[bytes[i] >> 4];
        out[at++] = kDigits[bytes[i] & 0xf];
    }
    out[at] = '\0';
}

}  // namespace aib

extern "C" {

debug_event_st *aib_get_client_debug_flags(void) { return categories(); }

zerkno adjclient_debug_init(void *event_manager) {
    std::lock_guard lock(g_register_mu);
    if (g_registered) {
        return 0;
    }
    debug_event_st *array = categories();
    const zerkno rc = debug_register(AIB_DEBUG_ROOT, array, event_manager, 0, 0, nullptr, 0);
    if (rc == 0) {
        g_registered = true;
        return 0;
    }
    // The two codes for a root that exists or is busy are returned without a log line, and
    // start_once in the consumer client takes them as success. On any failure g_registered stays
    // false, so the next call tries again and a cleanup leaves alone a root that was not
    // registered here.
    if (rc != DEBUG_ZERK_ROOT_EXISTS && rc != DEBUG_ZERK_ROOT_BUSY) {
        zu_syslog(7, "debug register says %s", zerk_strerror(rc));
    }
    return rc;
}

void adjclient_debug_cleanup(void) {
    std::lock_guard lock(g_register_mu);
    if (g_registered) {
        debug_cleanup(AIB_DEBUG_ROOT);
        g_registered = false;
    }
}

void adjclient_print_adj_entry(uint32_t category, const aib_entry_st *entry) {
    const debug_event_st *c = aib::category_on(category);
    if (c == nullptr || entry == nullptr) {
        return;
    }
    // Lengths come from the window: the text holds at most 59 rewrite and 16 address bytes.
    char hex[120];
    dbgout(
        c, nullptr, 0,
        "~%s,%u~ AIB_LIB: Adj %p, ifh: 0x%x ref %d prot: %d\n, (bs)flags 0x%x,  (rmt)flags 0x%x, maclen %d",
        __FILE_NAME__, __LINE__, static_cast<const void *>(entry), entry->ifh,
        static_cast<int>(entry->base_refcount), entry->proto, entry->state, entry->flags,
        entry->adj_mac_length);
    // The length field is read from the entry and may exceed the rewrite array, so it is cut to
    // AIB_REWRITE_MAX - 1 before hex_text reads that many bytes.
    const std::size_t mac =
        entry->adj_mac_length < AIB_REWRITE_MAX ? entry->adj_mac_length : AIB_REWRITE_MAX - 1;
    aib::hex_text(entry->rewrite, mac, hex, sizeof hex);
    dbgout(c, nullptr, 0, "~%s,%u~ AIB_LIB: encap: %s ", __FILE_NAME__, __LINE__, hex);
    aib::hex_text(entry->l3addr, aib::key_bytes(entry->l3addr_len), hex, sizeof hex);
    dbgout(c, nullptr, 0, "~%s,%u~ AIB_LIB: addr: %s", __FILE_NAME__, __LINE__, hex);
}

}  // extern "C"
