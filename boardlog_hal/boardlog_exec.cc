// Child processes of the plug-in: shell lines and programs run from an argument vector.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "boardlog_internal.h"

namespace bl {

int run_shell(const char *line, int *wstatus) {
    const int status = std::system(line);
    if (status == -1) {
        return -1;
    }
    *wstatus = status;
    return 0;
}

bool exited_ok(int wstatus, char *why, std::size_t size) {
    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) {
        return true;
    }
    if (WIFSIGNALED(wstatus)) {
        std::snprintf(why, size, "killed by signal %d", WTERMSIG(wstatus));
    } else if (WIFEXITED(wstatus)) {
        std::snprintf(why, size, "exit status %d", WEXITSTATUS(wstatus));
    } else {
        std::snprintf(why, size, "wait status 0x%x", static_cast<unsigned>(wstatus));
    }
    return false;
}

}  // namespace bl

int boardlog_hal_run_program(char *const argv[], int *wstatus) {
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);  // the program cannot be run: end at once
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    *wstatus = status;
    return 0;
}
