#include "core/SqlConnection.h"

#include <atomic>
#include <mutex>

namespace {

// How long a writer of the history file waits for another one (the window
// and domvela-cli at once) before it gives the history up for this run.
constexpr int kBusyTimeoutMs = 5000;

std::atomic<quint64> gConnections{0};

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

SqlConnection::SqlConnection(const QString& driver) {
    std::lock_guard lock(RegistryMutex());
    if (!QSqlDatabase::isDriverAvailable(driver)) return;
    name_ = QStringLiteral("domvela-%1").arg(++gConnections);
    db_ = QSqlDatabase::addDatabase(driver, name_);
}

SqlConnection::~SqlConnection() {
    if (name_.isEmpty()) return;
    db_.close();
    // The registry drops a connection only once no handle of it is left.
    db_ = QSqlDatabase();
    std::lock_guard lock(RegistryMutex());
    QSqlDatabase::removeDatabase(name_);
}

void SqlConnection::UseFile(const QString& path) {
    db_.setDatabaseName(path);
    db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
}

bool SqlConnection::DriverAvailable(const QString& driver) {
    std::lock_guard lock(RegistryMutex());
    return QSqlDatabase::isDriverAvailable(driver);
}
