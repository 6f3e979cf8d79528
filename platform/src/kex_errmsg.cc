/*
 * Formats a printf-style message record, echoes the text under the record's name and appends it to
 * the shared catalogue, taking the state lock just for the append.
 */
#include "plat/kex_errmsg.h"

#include <cstdarg>

#include "state.h"

using plat::detail::state;

extern "C" int kex_errmsg(const kex_msg_rec_st *rec, int severity, ...) {
    if (rec == nullptr || rec->format == nullptr) {
        return 22;
    }
    va_list args;
    va_start(args, severity);
    std::string text = plat::detail::vformat(rec->format, args);
    va_end(args);
    plat::detail::echo(rec->name != nullptr ? rec->name : "kex", text);
    std::lock_guard lock(state().mu);
    state().catalogue.push_back({rec, severity, std::move(text)});
    return 0;
}
