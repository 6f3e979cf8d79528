/* Per-library set-up of the C library's globals, called from a library's constructor. */
#ifndef PLAT_LIBC_GLOBALS_H
#define PLAT_LIBC_GLOBALS_H

#include "fwd_export.h"

FWD_BEGIN_C
FWD_EXPORT void _init_libc_globals(void);
FWD_END_C

#ifdef __cplusplus
#include <cstdint>
namespace plat::testing {
/* Calls of _init_libc_globals in this process (libraries' constructors included). */
FWD_EXPORT std::uint64_t libc_globals_init_calls();
}  // namespace plat::testing
#endif

#endif
