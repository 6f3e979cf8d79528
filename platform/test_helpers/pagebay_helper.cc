// Helper process of the window tests: opens a window by name (as an unrelated process would)
// and does one thing with it, reporting on standard output.
//   pagebay_helper follow <window>      prints the window base and the text reached through the
//                                        pointer chain that starts at the header's first word
//   pagebay_helper count <window> <n>   adds 1 to the header's second word n times under the
//                                        window lock, taking it twice each time (recursion)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/pagebay.h"

namespace {

struct Link {
    Link *next;
    char text[24];
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        return 2;
    }
    void *start = nullptr;
    std::uint32_t id = 0;
    if (std::uint32_t st = pagebay_open_win(argv[2], &start, &id); st != 0) {
        std::printf("open failed %#x\n", st);
        return 1;
    }
    auto *words = static_cast<std::uint64_t *>(start);
    if (std::strcmp(argv[1], "follow") == 0) {
        std::printf("base %p\n", start);
        const Link *l = reinterpret_cast<const Link *>(words[0]);
        for (int i = 0; l != nullptr && i < 16; ++i, l = l->next) {
            std::printf("%.*s\n", static_cast<int>(sizeof l->text), l->text);
        }
    } else if (std::strcmp(argv[1], "count") == 0 && argc > 3) {
        const long n = std::strtol(argv[3], nullptr, 10);
        for (long i = 0; i < n; ++i) {
            if (pagebay_lock(id) != 0 || pagebay_lock(id) != 0) {
                return 3;
            }
            const std::uint64_t v = words[1];
            words[1] = v + 1;
            pagebay_unlock(id);
            pagebay_unlock(id);
        }
    } else {
        return 2;
    }
    return pagebay_close(id, 0) == 0 ? 0 : 4;
}
