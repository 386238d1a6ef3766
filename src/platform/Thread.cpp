#include "platform/Thread.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <cstring>
#include <exception>

#include "platform/Exceptions.h"

namespace {

// A lookup needs little stack; a small one lets thousands of workers run.
constexpr size_t kWorkerStackBytes = 512 * 1024;

// Thrown in a worker whose call to the user-interface thread could not be
// carried out because the application is gone: it must touch nothing more.
struct ApplicationGone {};

}  // namespace

void TThread::Start() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kWorkerStackBytes);
    pthread_t id;
    const int rc = pthread_create(&id, &attr, &TThread::ThreadMain, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        throw Exception(QStringLiteral("Thread creation error: %1").arg(QString::fromLocal8Bit(std::strerror(rc))));
    }
}

void* TThread::ThreadMain(void* self) {
    static_cast<TThread*>(self)->Run();
    return nullptr;
}

void TThread::Run() {
    try {
        Execute();
    } catch (const ApplicationGone&) {
        return;  // the process is ending; nothing may be touched
    } catch (...) {
        // An error escaping the body is dropped; the end handler still runs.
    }
    try {
        Synchronize([this] {
            if (OnTerminate) OnTerminate(this);
        });
    } catch (const ApplicationGone&) {
        return;
    } catch (...) {
    }
    delete this;
}

void TThread::Synchronize(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) throw ApplicationGone{};
    if (QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    bool ran = false;
    std::exception_ptr error;
    const bool posted = QMetaObject::invokeMethod(
        app,
        [&] {
            ran = true;
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    // A call dropped unrun means the application went away while we waited.
    if (!posted || !ran) throw ApplicationGone{};
    if (error) std::rethrow_exception(error);
}
