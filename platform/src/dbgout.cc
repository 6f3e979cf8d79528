/*
 * Formats one debug line, echoes it and appends it to the shared record, unless the filter
 * installed on the event rejects it.
 */
#include "plat/dbgout.h"

#include <cstdarg>

#include "debug_filter.h"
#include "state.h"

using plat::detail::state;

extern "C" void dbgout(const debug_event_st *event, const void *filter_ctx, uint32_t flags,
                       const char *format, ...) {
    if (format == nullptr) {
        return;
    }
    // A filter installed on the event decides whether this line is printed at all.
    if (event != nullptr && !plat::detail::debug_filter_passes(event, filter_ctx)) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = plat::detail::vformat(format, args);
    va_end(args);
    // A null event or a null name is recorded as an empty name.
    std::string name = event != nullptr && event->name != nullptr ? event->name : "";
    // Must precede the record, which moves both strings away.
    plat::detail::echo("dbg", name + ": " + text);
    std::lock_guard lock(state().mu);
    state().debug.push_back({event, std::move(name), filter_ctx, flags, std::move(text)});
}
