/*
 * Formats a log message, echoes it, then appends it with its priority to the shared list, taking
 * the state's lock just for the append.
 */
#include "plat/zu_syslog.h"

#include <cstdarg>

#include "state.h"

using plat::detail::state;

extern "C" void zu_syslog(int priority, const char *format, ...) {
    if (format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = plat::detail::vformat(format, args);
    va_end(args);
    plat::detail::echo("syslog", text);
    std::lock_guard lock(state().mu);
    state().syslog.push_back({priority, std::move(text)});
}
