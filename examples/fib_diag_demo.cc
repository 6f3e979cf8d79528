// What a process that loads the FIB library sees of its diagnostics: a catalogue message
// raised through its record, an inconsistency report (plain, then rate-limited), and the
// bounded formatter. The stand-in platform keeps what was logged; this program prints it.
#include <cstdio>
#include <string>

#include "fib_assert.h"
#include "fib_catalogue.h"
#include "fib_format.h"
#include "plat/kex_errmsg.h"
#include "plat/testing.h"
#include "plat/zerk.h"

namespace {

char g_path_copy[] = "examples/fib_diag_demo.cc";

void check_route(int i) {
    static uint8_t site_counter;  // this call site's own counter
    fib_assert_do(g_path_copy, __func__, __LINE__, nullptr, &site_counter, 0,
                  "route %d has no path list (check %d of 5)", 100 + i, i + 1);
}

}  // namespace

int main() {
    const kex_msg_rec_st *init = kex_msg_rec_fib_init_getfn();
    std::printf("catalogue record %s %s: id 0x%08x, severity %u, flags %u, %s\n", init->facility, init->name,
                init->msg_id, init->severity, init->flags,
                init->limit != nullptr ? "rate-limited" : "not rate-limited");
    kex_errmsg(init, init->severity, "opening the shared-memory windows",
               zerk_strerror(FIB_ZERK_WINDOW_OPEN));

    for (int i = 0; i < 5; ++i) {
        check_route(i);
    }
    FIB_KEX_RECURSIVE_LOOP("%s via %s", "10.0.0.0/8", "10.1.1.1");

    std::printf("\nmessages raised:\n");
    for (const auto &m : plat::testing::catalogue_messages()) {
        std::printf("  %%%s-%s-%d-%s: %s\n", m.record->facility, m.record->group, m.severity, m.record->name,
                    m.text.c_str());
        if (m.text.find("Reason: Plat Init.") != std::string::npos) {
            // Raised when the library was loaded, before main: no platform plug-in on this host.
            std::printf("    (expected without a platform plug-in: the library uses its built-in defaults)\n");
        }
    }
    std::printf("\nsystem log:\n");
    for (const auto &l : plat::testing::syslog_lines()) {
        std::printf("  <%d> %s\n", l.priority, l.text.c_str());
    }

    char buf[24];
    char *p = buf;
    size_t left = sizeof buf;
    for (const char *word : {"ipv4 ", "ipv6 ", "mpls ", "common ", "more"}) {
        const size_t n = fib_snprintf(p, left, "%s", word);
        p += n;
        left -= n;
    }
    std::printf("\nchain of appends into %zu bytes: \"%s\"\n", sizeof buf, buf);
    std::printf("unknown value: %s\n", fib_fmt_unknown_value(9, "ldi_type"));
    return 0;
}
