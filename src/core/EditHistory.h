#pragma once

#include <QString>
#include <vector>

// The undo and redo steps of a text: each step is one replacement, with where
// the cursor and anchor stood before it. Typing and deleting come in runs
// that undo as one step; a run stays open until EndRun, undo, redo, an edit
// that does not merge, or Clear.
class EditHistory {
public:
    struct Edit {
        qsizetype position;
        QString removed;
        QString inserted;
        qsizetype cursorBefore;
        qsizetype anchorBefore;
    };
    // How an edit may join the step before it: typed text continues typing
    // that ends where it starts (no line break, no replaced text); a deletion
    // continues deleting that it touches from either side.
    enum class Merge { None, Typing, Deleting };

    bool Enabled() const { return enabled_; }
    // Turned off, the history forgets its steps and records none.
    void SetEnabled(bool on);
    void Clear();
    // The one place a run of typing or deleting ends: the next edit starts a
    // step of its own.
    void EndRun() { runOpen_ = false; }

    // Records a replacement at `position` of `removed` by `inserted`; drops
    // the steps that could have been redone.
    void Record(qsizetype position, const QString& removed, const QString& inserted,
                qsizetype cursorBefore, qsizetype anchorBefore, Merge merge);

    bool CanUndo() const { return at_ > 0; }
    bool CanRedo() const { return at_ < edits_.size(); }
    // The step to take back or to do again, nullptr when there is none. Valid
    // until the history changes.
    const Edit* Undo();
    const Edit* Redo();

private:
    bool Merged(const Edit& edit, Merge merge);

    std::vector<Edit> edits_;
    size_t at_ = 0;  // steps before it are done, from it on undone
    bool enabled_ = true;
    bool runOpen_ = false;
};
