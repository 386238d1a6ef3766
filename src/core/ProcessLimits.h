#pragma once

#include <sys/resource.h>

#include <QString>

// Every running lookup holds a connection and two tasks (its worker thread and
// the resolver's thread), so the open-file limit, the task limit and the
// control group's task limit bound how many may run at once.
namespace ProcessLimits {

// Tasks kept aside for the threads the toolkit and the system make.
constexpr int kReservedTasks = 16;
constexpr int kTasksPerLookup = 2;

// Where the task limits come from; tests point these at files of their own.
struct TaskSources {
    rlim_t nproc = RLIM_INFINITY;                     // soft RLIMIT_NPROC
    QString procSelf = QStringLiteral("/proc/self");  // holds "status" and "cgroup"
    QString procRoot = QStringLiteral("/proc");       // a folder per process, for the user's tasks
    QString cgroupRoot = QStringLiteral("/sys/fs/cgroup");  // where the hierarchies are mounted
};

// Raises the soft open-file limit to the hard one; call once at start-up.
void RaiseOpenFileLimit();

// The largest number of lookups that the task limits leave room for, beside
// the tasks the user (for RLIMIT_NPROC, where it binds) and the control
// group already run; INT_MAX when no limit applies, and never below 1.
int MaxLookupsForTasks(const TaskSources& sources);

// The largest number of lookups that can run at once under the current limits.
int MaxConcurrentLookups();

}  // namespace ProcessLimits
