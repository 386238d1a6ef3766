#pragma once

#include <functional>

class QApplication;
class TForm1;

// Everything the program does from start to end, given its application
// object: title, main window, message loop, and an end that does not wait for
// running workers. `afterShow` lets a test drive the shown window.
int RunKesta(QApplication& app, const std::function<void(TForm1*)>& afterShow = {});

// Sets up what the program needs before its application object exists.
void PrepareProcess();

// Sets up what the program needs before any window exists.
void PrepareApplication(QApplication& app);
