/*
 * Starts the program, setting its environment before QApplication reads it.
 */
#include <QApplication>

#include "KestaApp.h"

int main(int argc, char* argv[]) {
    PrepareProcess();
    QApplication app(argc, argv);
    return RunKesta(app);
}
