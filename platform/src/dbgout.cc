#include "plat/dbgout.h"

#include <cstdarg>

#include "state.h"

using plat::detail::state;

extern "C" void dbgout(const debug_event_st *event, const void *filter_ctx, uint32_t flags,
                       const char *format, ...) {
    if (format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = plat::detail::vformat(format, args);
    va_end(args);
    std::string name = event != nullptr && event->name != nullptr ? event->name : "";
    plat::detail::echo("dbg", name + ": " + text);
    std::lock_guard lock(state().mu);
    state().debug.push_back({event, std::move(name), filter_ctx, flags, std::move(text)});
}
