// Temporary directories of the tests. Every test program points TMPDIR at its build tree's own
// directory (testing/test_shm_scope.cc), which the check after the last test finds as it was
// before the first (cmake/ShmObjectsCheck.cmake): a test removes what it makes there.
#pragma once

#include <cstdlib>
#include <string>

namespace fwd::testing {

// Makes the directory "<TMPDIR or /tmp>/<stem>XXXXXX"; its path, or "" when it failed.
inline std::string make_temp_dir(const char *stem) {
    const char *base = std::getenv("TMPDIR");
    std::string path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + stem + "XXXXXX";
    return mkdtemp(path.data()) != nullptr ? path : std::string();
}

}  // namespace fwd::testing
