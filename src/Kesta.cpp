#include <QApplication>

#include "KestaApp.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    return RunKesta(app);
}
