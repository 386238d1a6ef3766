#pragma once

#include <QString>
#include <QStringView>
#include <functional>

// Tidies a domain list as pasted from browsers and spreadsheets. Each line is
// trimmed of spaces, tabs, the full-width space and no-break spaces, loses a
// leading "scheme://", everything from the first "/", "?" or "#", user
// information up to the last "@", a ":port" and one trailing dot, and is
// written in the one form the lookup is then sent for its domain: letters in
// lower case, each label as IDNA maps it and in Unicode (full-width letters
// as ASCII, an xn-- label decoded), "。", "．" and "｡" between labels as ".",
// an IPv6 address without brackets in its short form. Empty lines and repeats
// of an earlier line are dropped, so no domain is asked twice; the rest keeps
// its order. Lines are separated by '\n'; a final line break stays when the
// list had one.
// What DNS allows a host name at most; a longer line (pasted text, say) is no
// host, and is left as it is beyond its ASCII letters.
constexpr qsizetype kMaxHostChars = 253;

// What a tidy did, line by line: lines it rewrote and kept, repeats of an
// earlier line dropped, empty lines dropped (also those the cuts emptied).
struct TidyCounts {
    int rewritten = 0;
    int repeats = 0;
    int empty = 0;
};
QString TidyDomainList(const QString& text, TidyCounts* counts = nullptr);
// The same with one more step on each tidied line before repeats are dropped:
// `keepFrom` says where the part of the line to keep begins (0: all of it).
QString TidyDomainList(const QString& text, TidyCounts* counts,
                       const std::function<qsizetype(QStringView line)>& keepFrom);
