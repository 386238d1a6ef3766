#pragma once

#include <QString>

// Hands a URL to the desktop's default web browser. A URL that cannot be
// opened is ignored.
void OpenUrl(const QString& url);
