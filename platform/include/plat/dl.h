/* Loading of libraries by name.
 *
 * "libX.dll" names the library file "libX.so", looked for in the ':'-separated directories of
 * PLAT_PLUGIN_PATH. The FIB library's own name, "libfwdcore.dll", resolves to the FIB library
 * already loaded in the process. A failed load answers null with errno set. */
#ifndef PLAT_DL_H
#define PLAT_DL_H

#include "fwd_export.h"

FWD_BEGIN_C

/* The library's handle, or null. `flags` are dlopen(3) flags; 0 means RTLD_NOW. */
FWD_EXPORT void *_dlopen(const char *name, int flags);
/* Releases a handle of _dlopen: 0, or nonzero for a bad handle. */
FWD_EXPORT int _dlclose(void *handle);
/* Nonzero while a _dlclose runs in this process (library destructors may ask). */
FWD_EXPORT int __in_dlclose(void);

FWD_END_C

#endif
