#include "core/TextOrder.h"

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

}  // namespace

int Compare(std::string_view a, std::string_view b) {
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

}  // namespace TextOrder
