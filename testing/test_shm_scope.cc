// Linked into every test program (cmake/FwdHelpers.cmake): the program works under a
// shared-memory prefix of its own process, removes at start what dead runs left under the
// program's prefix and at exit what it made itself. CTest runs the cases of one program as
// concurrent processes, so the prefix holds the pid: a case never removes the windows of a case
// that is still running. Run by hand (no PLAT_SHM_PREFIX), a program uses "/t_<program>_".
#include <sys/stat.h>

#include <cerrno>  // program_invocation_short_name
#include <cstdlib>
#include <string>

#include "plat/testing_shm.h"

namespace {

std::string program_prefix() { return "/t_" + std::string(program_invocation_short_name) + "_"; }

// First constructed, last destroyed: before any test makes a window, after the last one went.
__attribute__((init_priority(101))) const plat::testing::ShmProcessScope g_scope{program_prefix().c_str()};

#ifdef FWD_TEST_TMPDIR
// Temporary files go to the build tree's own directory, which the check after the last test
// finds as it was before the first (other processes of the machine never write there).
struct TestTmpDir {
    TestTmpDir() {
        mkdir(FWD_TEST_TMPDIR, 0700);
        setenv("TMPDIR", FWD_TEST_TMPDIR, 1);
    }
};
__attribute__((init_priority(101))) const TestTmpDir g_tmpdir;
#endif

}  // namespace
