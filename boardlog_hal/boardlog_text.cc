// Parsers of the text the plug-in reads from the kernel and from programs: /proc/mtd and
// /etc/mtab lines, volume name files, PCI addresses and hwid files. All of it is outside input.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "boardlog_internal.h"

namespace bl {
namespace {

// Checks and splits text that is already in memory: nothing here opens a file or keeps state
// between calls. next_token walks a cursor through the columns of /proc/mtd and /etc/mtab lines,
// while first_word and hex_run serve the PCI address check behind read_bdf. A false return means
// refused input, and an output record may be partly filled by then, so its fields count only after
// true.
bool is_blank(char c) { return c == ' '; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next token after *p, ended by a character for which `stop` is true.
template <typename Stop>
bool next_token(const char **p, const char **start, std::size_t *n, Stop stop) {
    const char *s = *p;
    while (*s != '\0' && stop(*s)) {
        ++s;
    }
    // Nothing but separators was left. *p stays where it was, and the caller refuses the line for
    // its missing column.
    if (*s == '\0') {
        return false;
    }
    const char *e = s;
    while (*e != '\0' && !stop(*e)) {
        ++e;
    }
    *start = s;
    *n = static_cast<std::size_t>(e - s);
    *p = e;
    return true;
}

bool parse_hex(const char *s, std::size_t n, unsigned long *out) {
    // Sixteen hex digits fill 64 bits, so this bound keeps v from overflowing a 64-bit unsigned
    // long.
    if (n == 0 || n > 16) {
        return false;
    }
    unsigned long v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        v = v * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(c))
                                                    ? c - '0'
                                                    : (std::tolower(c) - 'a' + 10));
    }
    *out = v;
    return true;
}

// Moves p past a run of min to max hex digits. A longer run is refused, not split: with max 2,
// "1f7" stops at the '7' and fails.
bool hex_run(const char *&p, int min, int max) {
    int n = 0;
    while (std::isxdigit(static_cast<unsigned char>(*p)) && n < max) {
        ++p;
        ++n;
    }
    return n >= min && !std::isxdigit(static_cast<unsigned char>(*p));
}

}  // namespace

bool parse_mtd_line(const char *line, MtdLine *out) {
    if (line == nullptr || std::strncmp(line, "mtd", 3) != 0) {
        return false;
    }
    const char *p = line + 3, *tok = nullptr;
    std::size_t n = 0;
    // The device number, up to the colon.
    if (!next_token(&p, &tok, &n, is_blank)) {
        return false;
    }
    unsigned num = 0;
    std::size_t digits = 0;
    while (digits < n && std::isdigit(static_cast<unsigned char>(tok[digits]))) {
        num = num * 10 + static_cast<unsigned>(tok[digits] - '0');
        // Tested after each digit, so num is at most 254 before the next multiplication and a long
        // digit string cannot overflow it.
        if (num >= kMtdNotFound) {
            return false;  // beyond what a UBI device number holds
        }
        ++digits;
    }
    // After the digits there may be just a colon that ends the token: "3:" passes, "3x:" and "3:x"
    // do not.
    if (digits == 0 || (digits < n && !(tok[digits] == ':' && digits + 1 == n))) {
        return false;
    }
    out->num = num;
    if (!next_token(&p, &tok, &n, is_blank) || !parse_hex(tok, n, &out->size) ||
        !next_token(&p, &tok, &n, is_blank) || !parse_hex(tok, n, &out->erasesize)) {
        return false;
    }
    if (!next_token(&p, &tok, &n, is_space)) {
        return false;
    }
    // The two quotes are dropped independently, so a bare name passes too. For a token that is one
    // lone quote, n reaches 0 here and the next test must not read tok[n - 1].
    if (n > 0 && tok[0] == '"') {
        ++tok;
        --n;
    }
    if (n > 0 && tok[n - 1] == '"') {
        --n;
    }
    if (n > kMtdNameMax) {
        n = kMtdNameMax;
    }
    std::memcpy(out->name, tok, n);
    out->name[n] = '\0';
    return true;
}

bool mtab_line_mounts(const char *line, const char *device, const char *dir) {
    if (line == nullptr || device == nullptr || dir == nullptr) {
        return false;
    }
    const char *p = line, *fields[3];
    std::size_t lens[3];
    auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (int i = 0; i < 3; ++i) {
        if (!next_token(&p, &fields[i], &lens[i], sep)) {
            return false;
        }
    }
    // Comparing lengths first rules out prefix matches for device and directory. The type has to
    // begin with "ubifs" but may go on.
    return lens[0] == std::strlen(device) && std::memcmp(fields[0], device, lens[0]) == 0 &&
           lens[1] == std::strlen(dir) && std::memcmp(fields[1], dir, lens[1]) == 0 && lens[2] >= 5 &&
           std::memcmp(fields[2], "ubifs", 5) == 0;
}

bool first_word(const char *text, char *word, std::size_t size) {
    if (text == nullptr || word == nullptr || size == 0) {
        return false;
    }
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r') {
        ++p;
    }
    std::size_t n = 0;
    while (p[n] != '\0' && !is_space(p[n])) {
        ++n;
    }
    // A word that would leave no room for the terminator is refused rather than cut; n is 0 when
    // the first line is empty.
    if (n == 0 || n >= size) {
        return false;
    }
    std::memcpy(word, p, n);
    word[n] = '\0';
    return true;
}

bool is_pci_address(const char *word) {
    if (word == nullptr) {
        return false;
    }
    const char *p = word;
    // The || chain stops at the first mismatch, so p is not read beyond the terminator of a short
    // word.
    if (!hex_run(p, 4, 8) || *p++ != ':' || !hex_run(p, 2, 2) || *p++ != ':' || !hex_run(p, 2, 2) ||
        *p++ != '.') {
        return false;
    }
    return *p >= '0' && *p <= '7' && p[1] == '\0';
}

bool read_bdf(const char *text, char *bdf, std::size_t size) {
    char word[32];
    // Demanding room for the full local buffer up front means the copy below fits whatever word
    // was accepted.
    if (text == nullptr || size < sizeof word) {
        return false;
    }
    const char *p = text;
    // Line breaks are skipped here because first_word stops at one: "\n0000:03:00.0" is accepted.
    while (is_space(*p)) {
        ++p;
    }
    if (!first_word(p, word, sizeof word) || !is_pci_address(word)) {
        return false;
    }
    std::memcpy(bdf, word, std::strlen(word) + 1);
    return true;
}

bool hwid_matches(const char *text, std::size_t len, const char *topo) {
    if (topo == nullptr || topo[0] == '\0') {
        return true;
    }
    const std::size_t tn = std::strlen(topo);
    std::size_t start = 0;
    while (start < len) {
        const void *nl = std::memchr(text + start, '\n', len - start);
        const std::size_t end =
            nl != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nl) - text) : len;
        // memmem works on lengths, so a NUL byte in the line does not end the search.
        if (end - start >= tn && memmem(text + start, end - start, topo, tn) != nullptr) {
            return true;
        }
        // Without a final newline end equals len, so start passes len and the loop ends.
        start = end + 1;
    }
    return false;
}

}  // namespace bl
