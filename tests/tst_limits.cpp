/*
 * Builds a small fake process and cgroup tree in a temporary directory, points
 * ProcessLimits::MaxLookupsForTasks at it, and checks how many lookups it allows. A data row gives
 * the process limit, the files to create and the expected answer; INT_MAX stands for no limit
 * found. Expected numbers come from LookupsFor, which turns a count of free tasks into lookups
 * with the program's own constants, so the rows state free tasks and survive a change of the
 * reserve.
 */
#include <QtTest>
#include <climits>

#include "core/ProcessLimits.h"

using ProcessLimits::kReservedTasks;
using ProcessLimits::kTasksPerLookup;

namespace {

// Lookups that leave `room` tasks free: the reserve first, two tasks each.
int LookupsFor(int room) {
    // The floor of 1 mirrors the "exhausted" row: when the reserve exceeds the free tasks the
    // quotient would be zero or negative.
    return std::max(1, (room - kReservedTasks) / kTasksPerLookup);
}

}  // namespace

class TestLimits : public QObject {
    Q_OBJECT
private slots:
    // A fake /proc/self and cgroup mount: each row lists files as
    // "path=content" under the two roots.
    void tasks_data() {
        // Held as signed so that -1 can mean unlimited; tasks() turns it into RLIM_INFINITY.
        QTest::addColumn<qint64>("nproc");  // -1: no limit
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("expected");
        // No Uid line here, so the user's other processes cannot be matched and the 10 threads are
        // what is counted: 1000 - 10 leaves 990.
        const QString status = QStringLiteral("proc/status=Name:\tdomvela\nThreads:\t10\n");
        const QString v2 = QStringLiteral("proc/cgroup=0::/user.slice/app.scope\n");
        const QString v1 = QStringLiteral(
            "proc/cgroup=9:cpu,cpuacct:/a\n8:pids:/user.slice/app\n1:name=systemd:/x\n");

        QTest::newRow("no limit at all") << qint64(-1) << QStringList{status, v2} << INT_MAX;
        QTest::newRow("no cgroup file") << qint64(-1) << QStringList{status} << INT_MAX;
        QTest::newRow("RLIMIT_NPROC, user unknown: own threads")
            << qint64(1000) << QStringList{status} << LookupsFor(990);
        // "all" stands for /proc: the user's tasks are the threads of every
        // process with the same real user.
        const QString user = QStringLiteral(
            "proc/status=Threads:\t10\nUid:\t1000\t1000\t1000\t1000\n"
            "CapEff:\t0000000000000000\n");
        // Only all/1 and all/2 count: 10 + 40 = 50, so 1000 leaves 950. all/2 matches on the first
        // Uid number alone and has its lines in the other order; all/3 matches on the others but
        // not the first; 10001 merely begins with 1000; self would count a process twice.
        const QStringList others{"all/1/status=Threads:\t10\nUid:\t1000\t1000\t1000\t1000\n",
                                 "all/2/status=Uid:\t1000\t0\t0\t0\nThreads:\t40\n",
                                 "all/3/status=Uid:\t0\t1000\t1000\t1000\nThreads:\t500\n",
                                 "all/4/status=Uid:\t10001\t10001\t10001\t10001\nThreads:\t7\n",
                                 "all/self/status=Uid:\t1000\t1000\t1000\t1000\nThreads:\t99\n"};
        QTest::newRow("RLIMIT_NPROC less the user's tasks")
            << qint64(1000) << QStringList{user} + others << LookupsFor(950);
        // With 50 tasks in use a limit of 60 would leave 10, so INT_MAX shows that the limit was
        // skipped, not merely roomy.
        QTest::newRow("RLIMIT_NPROC does not bind root")
            << qint64(60) << QStringList{QString(user).replace("1000", "0")} + others << INT_MAX;
        // The mask is hexadecimal: 1000000 is bit 24, CAP_SYS_RESOURCE, and 200000 in the next row
        // is bit 21, CAP_SYS_ADMIN.
        QTest::newRow("nor CAP_SYS_RESOURCE")
            << qint64(60)
            << QStringList{QString(user).replace("0000000000000000", "0000000001000000")} + others
            << INT_MAX;
        QTest::newRow("nor CAP_SYS_ADMIN")
            << qint64(60)
            << QStringList{QString(user).replace("0000000000000000", "0000000000200000")} + others
            << INT_MAX;
        QTest::newRow("v2 leaf") << qint64(-1)
                                 << QStringList{status, v2,
                                                "cg/user.slice/app.scope/pids.max=500\n",
                                                "cg/user.slice/app.scope/pids.current=100\n"}
                                 << LookupsFor(400);
        // The leaf sets no limit, so its parent decides: 300 - 250 leaves 50.
        QTest::newRow("v2 leaf unlimited, parent limited")
            << qint64(-1)
            << QStringList{status,
                           v2,
                           "cg/user.slice/app.scope/pids.max=max\n",
                           "cg/user.slice/app.scope/pids.current=12\n",
                           "cg/user.slice/pids.max=300\n",
                           "cg/user.slice/pids.current=250\n"}
            << LookupsFor(50);
        QTest::newRow("v2 without pids.current counts own threads")
            << qint64(-1) << QStringList{status, v2, "cg/user.slice/app.scope/pids.max=110\n"}
            << LookupsFor(100);
        QTest::newRow("v2 path not seen here, limit at the mount")
            << qint64(-1) << QStringList{status, v2, "cg/pids.max=200\n", "cg/pids.current=40\n"}
            << LookupsFor(160);
        QTest::newRow("tighter of RLIMIT_NPROC and cgroup")
            << qint64(130)
            << QStringList{status, v2, "cg/user.slice/app.scope/pids.max=5000\n",
                           "cg/user.slice/app.scope/pids.current=10\n"}
            << LookupsFor(120);
        // The limit of 1 under cpu,cpuacct must be passed over; the pids hierarchy gives 96 - 20 =
        // 76.
        QTest::newRow("v1 pids controller")
            << qint64(-1)
            << QStringList{status, v1, "cg/pids/user.slice/app/pids.max=96\n",
                           "cg/pids/user.slice/app/pids.current=20\n",
                           "cg/cpu,cpuacct/a/pids.max=1\n"}
            << LookupsFor(76);
        QTest::newRow("v2 beside v1, under unified")
            << qint64(-1)
            << QStringList{status, v2, "cg/unified/user.slice/pids.max=66\n",
                           "cg/unified/user.slice/pids.current=6\n"}
            << LookupsFor(60);
        QTest::newRow("v1 without pids controller")
            << qint64(-1) << QStringList{status, "proc/cgroup=9:cpu:/a\n", "cg/cpu/a/pids.max=10\n"}
            << INT_MAX;
        QTest::newRow("exhausted still allows one")
            << qint64(-1)
            << QStringList{status, v2, "cg/user.slice/app.scope/pids.max=30\n",
                           "cg/user.slice/app.scope/pids.current=29\n"}
            << 1;
        // Both negative maxima are skipped, which leaves the mount's 1000. Its negative count is
        // replaced by the 10 own threads, giving 990; subtracting it from 1000 would overflow 64
        // bits.
        QTest::newRow("negative counts ignored")
            << qint64(-1)
            << QStringList{status,
                           v2,
                           "cg/user.slice/app.scope/pids.max=-1\n",
                           "cg/user.slice/app.scope/pids.current=100\n",
                           "cg/user.slice/pids.max=-9223372036854775808\n",
                           "cg/user.slice/pids.current=100\n",
                           "cg/pids.max=1000\n",
                           "cg/pids.current=-9223372036854775807\n"}
            << LookupsFor(990);
        QTest::newRow("unreadable values ignored")
            << qint64(-1)
            << QStringList{"proc/status=garbage\n", v2, "cg/user.slice/app.scope/pids.max=lots\n"}
            << INT_MAX;
    }
    void tasks() {
        QFETCH(qint64, nproc);
        QFETCH(QStringList, files);
        QFETCH(int, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        for (const QString& entry : files) {
            // Splits at the first '=' so that later ones, as in "name=systemd", stay in the
            // content.
            const qsizetype eq = entry.indexOf(u'=');
            const QString path = root.filePath(entry.left(eq));
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            // Declared inside the loop: its destructor closes and flushes the file before the
            // limits are read.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(entry.mid(eq + 1).toUtf8());
        }
        ProcessLimits::TaskSources sources;
        // rlim_t is unsigned, so -1 is mapped explicitly.
        sources.nproc = nproc < 0 ? RLIM_INFINITY : rlim_t(nproc);
        sources.procSelf = root.filePath(QStringLiteral("proc"));
        sources.procRoot = root.filePath(QStringLiteral("all"));
        sources.cgroupRoot = root.filePath(QStringLiteral("cg"));
        QCOMPARE(ProcessLimits::MaxLookupsForTasks(sources), expected);
    }
};

QTEST_MAIN(TestLimits)
#include "tst_limits.moc"
