/*
 * Puts the value of PLAT_ROOT, if set, in front of a path; a result that does not fit leaves an
 * empty string and returns null.
 */
#include "plat/path.h"

#include <cstdio>
#include <cstdlib>

extern "C" const char *plat_map_path(const char *path, char *buf, size_t size) {
    if (path == nullptr || buf == nullptr || size == 0) {
        return nullptr;
    }
    const char *root = std::getenv("PLAT_ROOT");
    const int n = std::snprintf(buf, size, "%s%s", root != nullptr ? root : "", path);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return nullptr;
    }
    return buf;
}
