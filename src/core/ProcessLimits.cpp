#include "core/ProcessLimits.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <algorithm>
#include <climits>
#include <optional>

namespace ProcessLimits {
namespace {

// Descriptors kept aside for the window system, fonts and files.
constexpr rlim_t kReservedDescriptors = 128;
// A lookup's socket plus the resolver's and curl's own short-lived ones.
constexpr rlim_t kDescriptorsPerLookup = 3;

int MaxLookupsForOpenFiles() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? rlim_t(INT_MAX) : limit.rlim_cur;
    if (soft <= kReservedDescriptors + kDescriptorsPerLookup) return 1;
    const rlim_t count = (soft - kReservedDescriptors) / kDescriptorsPerLookup;
    return static_cast<int>(std::min<rlim_t>(count, INT_MAX));
}

QByteArray ReadSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(64 * 1024);
}

std::optional<qint64> ReadNumber(const QString& path) {
    bool ok = false;
    const qint64 value = ReadSmallFile(path).trimmed().toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// Capabilities that lift RLIMIT_NPROC, as the kernel's fork checks them.
constexpr quint64 kCapSysAdmin = quint64(1) << 21;
constexpr quint64 kCapSysResource = quint64(1) << 24;

// What a process's "status" file says of its tasks and its user.
struct Status {
    qint64 threads = 1;
    std::optional<qint64> realUid;
    quint64 capabilities = 0;  // effective
};

Status ReadStatus(const QString& path) {
    Status status;
    for (const QByteArray& line : ReadSmallFile(path).split('\n')) {
        bool ok = false;
        if (line.startsWith("Threads:")) {
            const qint64 n = line.mid(8).trimmed().toLongLong(&ok);
            if (ok && n > 0) status.threads = n;
        } else if (line.startsWith("Uid:")) {
            const qint64 uid = line.mid(4).simplified().split(' ').value(0).toLongLong(&ok);
            if (ok && uid >= 0) status.realUid = uid;
        } else if (line.startsWith("CapEff:")) {
            const quint64 caps = line.mid(7).trimmed().toULongLong(&ok, 16);
            if (ok) status.capabilities = caps;
        }
    }
    return status;
}

// RLIMIT_NPROC counts the tasks of the real user, and root and a process with
// CAP_SYS_RESOURCE or CAP_SYS_ADMIN may go past it.
bool TaskLimitBinds(const Status& own) {
    return own.realUid != 0 && !(own.capabilities & (kCapSysAdmin | kCapSysResource));
}

// The tasks of every process whose real user is `uid`.
qint64 UserTasks(const QString& procRoot, qint64 uid) {
    qint64 tasks = 0;
    for (QDirIterator it(procRoot, QDir::Dirs | QDir::NoDotAndDotDot); it.hasNext();) {
        const QString folder = it.next();
        bool isProcess = false;
        it.fileName().toLongLong(&isProcess);
        if (!isProcess) continue;
        const Status status = ReadStatus(folder + QStringLiteral("/status"));
        if (status.realUid == uid) tasks += status.threads;
    }
    return tasks;
}

// The folders of the process's control groups that may carry a task limit:
// the unified hierarchy's ("0::/path") and the pids controller's of the
// older layout ("N:pids,...:/path").
QStringList TaskGroupFolders(const TaskSources& s) {
    QStringList folders;
    for (const QByteArray& line :
         ReadSmallFile(s.procSelf + QStringLiteral("/cgroup")).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3) continue;
        const QString path = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2));
        if (fields[0] == "0" && fields[1].isEmpty()) {
            // Mounted alone, or beside the older hierarchies ("hybrid").
            folders << s.cgroupRoot + path << s.cgroupRoot + QStringLiteral("/unified") + path;
        } else if (fields[1].split(',').contains("pids")) {
            folders << s.cgroupRoot + QStringLiteral("/pids") + path;
        }
    }
    return folders;
}

// The room a group and each group above it leave: every level's limit
// applies. A folder not seen from here (another namespace's path) is
// passed over on the way up.
std::optional<qint64> GroupRoom(const QString& folder, const QString& top, qint64 ownTasks) {
    std::optional<qint64> room;
    for (QString dir = QDir::cleanPath(folder);;
         dir = dir.left(std::max<qsizetype>(0, dir.lastIndexOf(u'/')))) {
        // A negative count is no limit the kernel would keep, and could
        // overflow the difference.
        const std::optional<qint64> max = ReadNumber(dir + QStringLiteral("/pids.max"));
        if (max && *max >= 0) {
            std::optional<qint64> current = ReadNumber(dir + QStringLiteral("/pids.current"));
            if (!current || *current < 0) current = ownTasks;
            room = std::min(room.value_or(LLONG_MAX), *max - *current);
        }
        if (dir.size() <= top.size() || !dir.contains(u'/')) break;
    }
    return room;
}

}  // namespace

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

int MaxLookupsForTasks(const TaskSources& s) {
    const Status status = ReadStatus(s.procSelf + QStringLiteral("/status"));
    const qint64 own = status.threads;
    std::optional<qint64> room;
    if (s.nproc != RLIM_INFINITY && TaskLimitBinds(status)) {
        const qint64 userTasks = status.realUid.has_value()
                                     ? std::max(own, UserTasks(s.procRoot, *status.realUid))
                                     : own;
        room = qint64(std::min<rlim_t>(s.nproc, LLONG_MAX)) - userTasks;
    }
    const QString top = QDir::cleanPath(s.cgroupRoot);
    for (const QString& folder : TaskGroupFolders(s)) {
        if (const std::optional<qint64> group = GroupRoom(folder, top, own)) {
            room = std::min(room.value_or(LLONG_MAX), *group);
        }
    }
    if (!room) return INT_MAX;
    // No room at all still leaves one lookup; a room below zero stays clear of overflow.
    const qint64 lookups = (std::max<qint64>(*room, 0) - kReservedTasks) / kTasksPerLookup;
    return static_cast<int>(std::clamp<qint64>(lookups, 1, INT_MAX));
}

int MaxConcurrentLookups() {
    TaskSources sources;
    rlimit limit{};
    if (getrlimit(RLIMIT_NPROC, &limit) == 0) sources.nproc = limit.rlim_cur;
    return std::min(MaxLookupsForOpenFiles(), MaxLookupsForTasks(sources));
}

}  // namespace ProcessLimits
