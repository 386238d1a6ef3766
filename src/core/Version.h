#pragma once

// The program's version text, as the window shows it (Edit_SoftVer) and the
// command line prints it; a test holds the window's layout to it.
namespace Kesta {
inline constexpr char kSoftVersion[] = "1.0.20130330";
}
