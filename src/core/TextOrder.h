#pragma once

#include <string_view>

// Texts in the order a file manager shows names: runs of digits compare by
// their value (京ICP备3466238号 before 京ICP备31067523号), everything else
// byte by byte (in UTF-8, by code point).
namespace TextOrder {

// -1, 0 or 1. Runs of equal value compare by their leading zeros (fewer
// first) only when nothing else tells the texts apart.
int Compare(std::string_view a, std::string_view b);

}  // namespace TextOrder
