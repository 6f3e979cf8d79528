/* Package-change notifications of the packet-switching path: a library registers a name
 * against a package's library and is called back when that package changes.
 *
 * Status convention: 0 on success; a repeated registration of the same name against the same
 * library answers WIREPATH_DLL_E_ALREADY (the first registration stays); unregistering a name
 * that is not registered answers ENOENT. Both calls can be made to fail. */
#ifndef PLAT_PKGCHANGE_H
#define PLAT_PKGCHANGE_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C

#define WIREPATH_DLL_E_ALREADY 0x40ad1800u

/* Called with a context (NULL from this stand-in), the change number and the
 * id given at registration; its result is recorded. */
typedef uint32_t (*wirepath_dll_change_cb)(void *context, uint32_t change, uint32_t id);

FWD_EXPORT uint32_t wirepath_dll_dll_change_register(const char *dll, const char *name,
                                                     wirepath_dll_change_cb callback, uint32_t id);
FWD_EXPORT uint32_t wirepath_dll_dll_change_unregister(const char *dll, const char *name);

FWD_END_C

#endif
