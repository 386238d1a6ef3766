#pragma once

#include <QString>
#include <QStringView>

#include "core/DomainTidy.h"

// Main domains: the domain a registrar gives out and a filing is made for,
// one label under a public suffix (www.shop.example.com.cn: example.com.cn),
// by the Public Suffix List through libpsl: Debian's list of the package
// publicsuffix, or libpsl's own copy where that is newer. Only the list's
// ICANN section counts: a suffix that a company offers under a domain of its
// own (its private section: github.io, s3.cn-north-1.amazonaws.com.cn) is
// no registrar's, and the filing is the company's, so a.github.io gives
// github.io.
namespace MainDomain {

// Where the main domain of a tidied host begins in it; 0 where the host is
// kept whole: a main domain already, a public suffix itself (com.cn, sh.cn),
// an IP address, or a line that does not read as a host name. A wildcard
// host (*.example.com) gives the domain after the "*.". Letters of any case;
// the host's text is kept as it is.
// Throws Exception when no list of public suffixes can be loaded.
qsizetype Start(QStringView host);

// The domain list tidied as TidyDomainList tidies it, then each host
// reduced to its main domain, repeats dropped keeping the first. What the
// counts say is TidyCounts' for the whole: a line reduced is a line
// rewritten.
QString TidyList(const QString& text, TidyCounts* counts = nullptr);

}  // namespace MainDomain
