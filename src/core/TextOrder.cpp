#include "core/TextOrder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace TextOrder {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Where the run of characters that `is` takes, from `at` on, ends.
template <typename Is>
size_t RunEnd(std::string_view text, size_t at, Is is) {
    while (at < text.size() && is(text[at])) ++at;
    return at;
}

// How many bytes the texts share from the start, eight at a time where it can.
size_t Common(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The texts from the start of a run of digits, or where they differ.
int CompareFrom(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    int zeros = 0;  // the first run whose leading zeros differ, the last word
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // A number of any length: by its significant digits' count,
            // then by those digits.
            const auto isZero = [](char c) { return c == '0'; };
            const size_t za = RunEnd(a, i, isZero), zb = RunEnd(b, j, isZero);
            const size_t ea = RunEnd(a, za, IsDigit), eb = RunEnd(b, zb, IsDigit);
            if (ea - za != eb - zb) return ea - za < eb - zb ? -1 : 1;
            if (const int c = a.substr(za, ea - za).compare(b.substr(zb, eb - zb)))
                return c < 0 ? -1 : 1;
            if (zeros == 0 && za - i != zb - j) zeros = za - i < zb - j ? -1 : 1;
            i = ea;
            j = eb;
            continue;
        }
        if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return zeros;
}

}  // namespace

int Compare(std::string_view a, std::string_view b) {
    // What the texts share from the start orders nothing; only the run of
    // digits the first difference falls in (if it does) is read by value.
    const size_t at = Common(a, b);
    if (at == a.size() && at == b.size()) return 0;
    size_t run = at;
    bool significant = false;  // a digit other than 0 in the run's shared part
    while (run > 0 && IsDigit(a[run - 1])) significant |= a[--run] != '0';
    const bool digitA = at < a.size() && IsDigit(a[at]);
    const bool digitB = at < b.size() && IsDigit(b[at]);
    // Most numbers part where both have their first digit that counts (no
    // zeros to weigh): the longer is the greater, else the digit here.
    if ((digitA || digitB) && (significant || (digitA && digitB && a[at] != '0' && b[at] != '0'))) {
        const size_t restA = RunEnd(a, at, IsDigit) - at, restB = RunEnd(b, at, IsDigit) - at;
        if (restA != restB) return restA < restB ? -1 : 1;
        return (unsigned char)a[at] < (unsigned char)b[at] ? -1 : 1;
    }
    return CompareFrom(a.substr(run), b.substr(run));
}

}  // namespace TextOrder
