// The parsers of the board-log plug-in over any text: the first byte picks the parser, the rest
// is the text (as a line, a file or a program's output).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "boardlog_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned pick = data[0] % 5;
    const std::string raw(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *text = raw.c_str();  // stops at the first NUL, as a line read from a file would
    switch (pick) {
        case 0: {
            bl::MtdLine m{};
            if (bl::parse_mtd_line(text, &m) &&
                (m.num >= bl::kMtdNotFound || std::strlen(m.name) > bl::kMtdNameMax)) {
                __builtin_trap();
            }
            break;
        }
        case 1:
            (void)bl::mtab_line_mounts(text, "/dev/ubi2_0", "/mnt/mtd_lc_3");
            break;
        case 2: {
            char word[bl::kVolumeNameMax + 1];
            if (bl::first_word(text, word, sizeof word) &&
                (std::strlen(word) == 0 || std::strlen(word) > bl::kVolumeNameMax)) {
                __builtin_trap();
            }
            break;
        }
        case 3: {
            char bdf[32];
            if (bl::read_bdf(text, bdf, sizeof bdf) &&
                (!bl::is_pci_address(bdf) || std::strchr(bdf, '/') != nullptr ||
                 std::strchr(bdf, ';') != nullptr)) {
                __builtin_trap();
            }
            break;
        }
        default: {
            // The first line is the topology text, the rest the hwid file (NULs included).
            const std::size_t nl = raw.find('\n');
            const std::string topo = raw.substr(0, nl == std::string::npos ? raw.size() : nl);
            const std::string file = nl == std::string::npos ? std::string() : raw.substr(nl + 1);
            (void)bl::hwid_matches(file.data(), file.size(), topo.c_str());
            break;
        }
    }
    return 0;
}
