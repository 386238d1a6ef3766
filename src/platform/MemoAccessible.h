#pragma once

// Lets screen readers read and move through a TMemo's text as they do in any
// text box. Installed once, by the first TMemo.
void InstallMemoAccessibility();
