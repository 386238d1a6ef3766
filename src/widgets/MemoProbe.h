#pragma once

#include "widgets/Memo.h"

// What the tests read inside a TMemo beyond its public face: the line store,
// the rows a line takes and the first line shown. Not for the program.
struct TMemoProbe {
    static const TextLines& Lines(const TMemo& memo) { return memo.Lines(); }
    static int DisplayRows(const TMemo& memo, int block) { return memo.DisplayRows(block); }
    static int FirstVisibleBlock(const TMemo& memo) {
        memo.SyncScroll();
        return memo.top_;
    }
};
