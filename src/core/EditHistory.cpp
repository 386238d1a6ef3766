/*
 * Undo and redo only move at_ through the vector and hand back a step; applying it to the text is
 * left to the caller. Recording cuts the vector at at_ first, so a new edit lands last.
 */
#include "core/EditHistory.h"

#include <utility>

void EditHistory::SetEnabled(bool on) {
    enabled_ = on;
    if (!on) Clear();
}

void EditHistory::Clear() {
    edits_.clear();
    at_ = 0;
    EndRun();
}

void EditHistory::Record(qsizetype position, const QString& removed, const QString& inserted,
                         qsizetype cursorBefore, qsizetype anchorBefore, Merge merge) {
    if (!enabled_) return;
    edits_.resize(at_);
    Edit edit{position, removed, inserted, cursorBefore, anchorBefore};
    // A merged step keeps the cursor and anchor of its first edit, so undo can return to where the
    // run began.
    if (!Merged(edit, merge)) edits_.push_back(std::move(edit));
    at_ = edits_.size();
    runOpen_ = merge != Merge::None;
}

bool EditHistory::Merged(const Edit& edit, Merge merge) {
    if (!runOpen_ || merge == Merge::None || edits_.empty()) return false;
    Edit& last = edits_.back();
    if (merge == Merge::Typing) {
        // A step that inserted "ab" at 3 ends at 5, so only text typed at 5 joins it.
        if (!edit.removed.isEmpty() || last.inserted.isEmpty() ||
            last.position + last.inserted.size() != edit.position || edit.inserted.contains(u'\n'))
            return false;
        last.inserted += edit.inserted;
        return true;
    }
    if (!edit.inserted.isEmpty() || !last.inserted.isEmpty()) return false;
    // Removing "c" at 2, then "b" at 1, gives 1 + 1 == 2: one step removing "bc" at 1.
    if (edit.position + edit.removed.size() == last.position) {  // backwards
        last.position = edit.position;
        last.removed.prepend(edit.removed);
        return true;
    }
    if (edit.position == last.position) {  // forwards
        last.removed.append(edit.removed);
        return true;
    }
    return false;
}

const EditHistory::Edit* EditHistory::Undo() {
    if (at_ == 0) return nullptr;
    // Without this, typing after an undo could merge into an older step.
    EndRun();
    return &edits_[--at_];
}

const EditHistory::Edit* EditHistory::Redo() {
    if (at_ >= edits_.size()) return nullptr;
    EndRun();
    return &edits_[at_++];
}
