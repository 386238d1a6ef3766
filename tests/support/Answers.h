#pragma once

#include <QString>
#include <QtGlobal>

#include "core/Lookup.h"

// Lookup results as the tests build them, and a day in seconds for the
// history's ages.
constexpr qint64 kDay = 86400;

inline Kesta::Result Filed(const QString& filing) {
    Kesta::Result r;
    r.outcome = Kesta::Outcome::Filed;
    r.filing = filing;
    return r;
}

inline Kesta::Result NotFiled() {
    Kesta::Result r;
    r.outcome = Kesta::Outcome::NotFiled;
    return r;
}

inline Kesta::Result NoAnswer(Kesta::Reason reason = Kesta::Reason::TimedOut, int status = 0,
                              int retryAfterS = -1) {
    Kesta::Result r;
    r.reason = reason;
    r.httpStatus = status;
    r.retryAfterS = retryAfterS;
    return r;
}
