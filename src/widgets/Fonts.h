#pragma once

// The window asks for the Windows Song face "宋体"; map it to a Song-style
// CJK face this system has, so Chinese texts never render as boxes and the
// domains in the lists keep l, 1, I, |, 0, O and o apart.
void InstallFontSubstitutions();
