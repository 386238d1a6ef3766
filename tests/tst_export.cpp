/*
 * Checks how a domain list is tidied and cut to main domains, how a run is recorded and exported,
 * and how files are saved. The list tests compare text in with text out. The record tests fill a
 * RunRecord through Start, Dispatch, SetDomain and SetOutcome, then read it back through its
 * counts and the CSV and plain-text exports. The saving tests work in a temporary folder and look
 * at contents, permissions, links and stray names afterwards. Two guards change the thread's file
 * identity and mounts and undo that when destroyed, so the order in which a test declares them
 * matters.
 */
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>

#include "core/DomainTidy.h"
#include "core/Exceptions.h"
#include "core/FileWrite.h"
#include "core/MainDomain.h"
#include "core/ResultExport.h"
#include "core/RunRecord.h"
#include "core/TextLines.h"

using Kesta::Outcome;
using Kesta::Reason;
using ResultExport::Format;

namespace {

// A file that cannot be opened gives a marker text instead of an empty array, so a missing file is
// never taken for an empty one in a comparison.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Names in the folder other than the ones given: temporary files left behind.
QStringList Others(const QString& folder, const QStringList& expected) {
    // Hidden is needed because temporary names may begin with a dot, and System because QDir
    // otherwise leaves out links that point nowhere. The listing does not go into subfolders, so a
    // test that writes to one must check it separately.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    for (const QString& e : expected) names.removeAll(e);
    return names;
}

// A symbolic link at `at` holding `to` as it stands, relative or not.
bool MakeLink(const QString& to, const QString& at) {
    return symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()) == 0;
}

// Follows links and keeps the permission bits with set-user-ID, set-group-ID and sticky. A failed
// stat gives 0, which matches none of the modes expected here.
mode_t ModeOf(const QString& path) {
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Gives a folder a default ACL of owner, group and others only, the form the
// kernel takes (linux/posix_acl_xattr.h); false where the file system has none.
bool SetDefaultAcl(const QString& folder, quint16 owner, quint16 others) {
    // The attribute's value is a 4-byte header directly followed by 8-byte entries, 28 bytes here
    // without padding, so the struct can be handed over as it lies in memory.
    struct {
        posix_acl_xattr_header header{POSIX_ACL_XATTR_VERSION};
        posix_acl_xattr_entry entries[3];
    } acl;
    // The kernel wants the entries in this order: owner, group, others. None of the three names a
    // particular user or group, hence the undefined id. The `others` rights go to the group as
    // well.
    acl.entries[0] = {ACL_USER_OBJ, owner, quint32(ACL_UNDEFINED_ID)};
    acl.entries[1] = {ACL_GROUP_OBJ, others, quint32(ACL_UNDEFINED_ID)};
    acl.entries[2] = {ACL_OTHER, others, quint32(ACL_UNDEFINED_ID)};
    return setxattr(QFile::encodeName(folder).constData(), "system.posix_acl_default", &acl,
                    sizeof acl, 0) == 0;
}

// While it lives, this thread's file accesses are those of an unprivileged
// user, when the test runs as root, whose writes pass every permission bit.
// The folder is handed to that user.
class AsUser {
public:
    // The folder is handed over first, because leaving file-system user 0 also takes away the
    // capability to chown. The group is set before the user. When the test does not run as root
    // nothing changes and Active() stays false, which callers must tell apart from a failed
    // switch.
    explicit AsUser(const QString& folder) {
        if (geteuid() != 0) return;
        if (chown(QFile::encodeName(folder).constData(), kNobody, kNobody) != 0) return;
        setfsgid(kNobody);
        setfsuid(kNobody);
        // setfsuid reports no error; it returns the previous id whether or not it changed
        // anything. A call with the invalid id -1 changes nothing and so returns the id now in
        // force.
        active_ = setfsuid(uid_t(-1)) == kNobody;
    }
    // Runs for an inactive object too: for root these ids are already 0, and for an ordinary user
    // the calls are refused and change nothing.
    ~AsUser() {
        setfsuid(0);
        setfsgid(0);
    }
    bool Active() const { return active_; }

private:
    static constexpr uid_t kNobody = 65534;
    bool active_ = false;
};

// A file bind-mounted on itself, the way a container is handed a single file,
// in a mount namespace of this thread's own; inactive where that cannot be.
class BindMount {
public:
    // An empty name means no mount is wanted, and the namespace is then left alone. Mounting still
    // works while AsUser is active, since changing the file-system user takes away the file
    // capabilities but not the one for mounting.
    explicit BindMount(const QString& file) : file_(QFile::encodeName(file)) {
        if (file.isEmpty() || !PrivateMounts()) return;
        active_ = mount(file_.constData(), file_.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount() {
        // Detaching takes the mount out of the tree at once, even if something still holds the
        // file open. It must happen before the folder is removed, as a mount point cannot be
        // unlinked.
        if (active_) umount2(file_.constData(), MNT_DETACH);
    }
    bool Active() const { return active_; }

private:
    static bool PrivateMounts() {
        // Done once and the result kept, failure included, so later objects share the same
        // namespace. Making the whole tree private stops a later bind mount from spreading to the
        // namespace the process came from.
        static const bool ok = unshare(CLONE_NEWNS) == 0 &&
                               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return ok;
    }
    QByteArray file_;
    bool active_ = false;
};

}  // namespace

// Qt Test runs each slot whose name ends in _data first, then the slot of the same name once for
// each row it added. A failed QCOMPARE or QVERIFY returns from the slot at once, so what must be
// undone is undone before the checks or by a destructor.
class TestExport : public QObject {
    Q_OBJECT
private slots:
    // 说明 tells the service's push-back from other statuses.
    void reasonOfStatus_data() {
        // 429, 403 and 503 have a wording of their own with the number in brackets; 404 and 500
        // stand for the statuses that get the general wording.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("429") << 429 << QStringLiteral("服务限流 (HTTP 429)");
        QTest::newRow("403") << 403 << QStringLiteral("服务拒绝访问 (HTTP 403)");
        QTest::newRow("503") << 503 << QStringLiteral("服务暂不可用 (HTTP 503)");
        QTest::newRow("404") << 404 << QStringLiteral("HTTP 状态 404");
        QTest::newRow("500") << 500 << QStringLiteral("HTTP 状态 500");
    }
    void reasonOfStatus() {
        QFETCH(int, status);
        QFETCH(QString, reason);
        Kesta::Result result{Outcome::NoAnswer, {}, Reason::HttpStatus};
        result.httpStatus = status;
        QCOMPARE(Kesta::ReasonText(result), reason);
    }

    // Each row gives a list and its tidied form. The cuts build on one another: scheme, then path,
    // user information, port, trailing dot and blanks. Repeats are judged on what is left.
    void tidy_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("tidy");
        QTest::newRow("already tidy") << "a.com\nb.cn\n"
                                      << "a.com\nb.cn\n";
        // The final line break is neither added nor removed as long as a line is left.
        QTest::newRow("no final break stays so") << "a.com\nb.cn"
                                                 << "a.com\nb.cn";
        QTest::newRow("browser address") << "https://www.Example.com/path?q=1#top\n"
                                         << "www.example.com\n";
        QTest::newRow("any scheme") << "ftp://a.com\nhttp://b.com\nsvn+ssh://c.com\nHTTP://D.com"
                                    << "a.com\nb.com\nc.com\nd.com";
        QTest::newRow("no scheme without ://") << "mailto:x@a.com"
                                               << "a.com";
        // The cut falls at the first of /, ? and #. Cutting at the slash alone would leave
        // "a.com?x=" and "b.com#frag".
        QTest::newRow("cut at ? and #") << "a.com?x=/y\nb.com#frag/z"
                                        << "a.com\nb.com";
        QTest::newRow("user information to the last @") << "http://u:p@w@a.com:8080/x"
                                                        << "a.com";
        // A colon with no digits after it counts as an empty port. Both bracketed lines come down
        // to "::1", so four lines give three.
        QTest::newRow("port") << "a.com:443\nb.com:\n[::1]:80\n[::1]"
                              << "a.com\nb.com\n::1";
        QTest::newRow("not a port") << "a.com:http"
                                    << "a.com:http";
        // Just one dot goes, so "b.com.." keeps its other one. In "c.com.:80" the port has to go
        // first, or the dot would not be at the end.
        QTest::newRow("one trailing dot") << "a.com.\nb.com..\nc.com.:80"
                                          << "a.com\nb.com.\nc.com";
        // Blanks here include the ideographic space, two kinds of no-break space and the byte
        // order mark, which often come along when text is pasted.
        QTest::newRow("blanks") << QStringLiteral(" \ta.com\u3000\n\u00A0b.com\u202F\n\uFEFFc.com")
                                << "a.com\nb.com\nc.com";
        QTest::newRow("blanks left by the cuts") << "a.com /path\nhttps:// b.com"
                                                 << "a.com\nb.com";
        QTest::newRow("empty lines and blank-only lines") << "\n\na.com\n \t\n\nb.com\n\n"
                                                          << "a.com\nb.com\n";
        QTest::newRow("duplicates keep the first, in order")
            << "b.com\na.com\nB.com\nhttp://a.com/\nc.com\nb.com"
            << "b.com\na.com\nc.com";
        // Repeats are dropped whether they follow directly or come after other lines, and whether
        // they are equal as typed or only once tidied.
        QTest::newRow("repeats of lines kept further on")
            << "a.com\nA.com\nb.com\nb.com\nc.com\nb.com\nc.com\nhttp://c.com\n"
            << "a.com\nb.com\nc.com\n";
        // Each host in the one form the lookup sends, so that no domain is
        // asked twice: lower case throughout, full-width letters and IDNA's
        // dots (。．｡) mapped, xn-- labels in Unicode.
        QTest::newRow("capitals lower-cased, full-width letters as ASCII")
            << QStringLiteral("ÄBC.例子.COM\nＡ.com\nshop.BÜCHER.de\na.com")
            << QStringLiteral("äbc.例子.com\na.com\nshop.bücher.de");
        // Punycode, capitals and ideographic or full-width dots all lead to the same Unicode host,
        // so eight lines come down to three.
        QTest::newRow("IDN in one form")
            << QStringLiteral(
                   "例子.中国\nxn--fsqu00a.xn--fiqs8s\nWWW.XN--FSQU00A.xn--fiqs8s\n"
                   "例子。中国\n例子．中国｡\nwww｡例子.中国\nxn--bcher-kva.de\nbücher.de")
            << QStringLiteral("例子.中国\nwww.例子.中国\nbücher.de");
        // A host IDNA refuses is lower-cased and nothing more: "xn--zz" is not decoded, and the
        // wildcard, the leading hyphen and the inner blank stay.
        QTest::newRow("what IDNA refuses only loses its capitals")
            << QStringLiteral("xn--zz.例子.com\n*.ÄB.de\n-Ä.例子\nxn--.com\nHELLO WÖRLD")
            << QStringLiteral("xn--zz.例子.com\n*.äb.de\n-ä.例子\nxn--.com\nhello wörld");
        // One letter, one dot and 252 more letters make 254 characters, one above the limit of
        // 253. Such a line keeps even its capital and its ideographic dot.
        const QString longLine = QStringLiteral("Ä。") + QString(252, u'a');
        QTest::newRow("longer than a host name stays") << longLine << longLine;
        // Tidying its own result must change nothing, including for hosts IDNA refuses and for an
        // address with a zone, which keeps its brackets.
        QTest::newRow("one form is left as it is")
            << QStringLiteral(
                   "例子.中国\nwww.例子.中国\nbücher.de\nfaß.de\nxn--zz.例子.com\n-ä.例子\n"
                   "2001:db8::2\n::ffff:1.2.3.4\n[fe80::1%eth0]\n")
            << QStringLiteral(
                   "例子.中国\nwww.例子.中国\nbücher.de\nfaß.de\nxn--zz.例子.com\n-ä.例子\n"
                   "2001:db8::2\n::ffff:1.2.3.4\n[fe80::1%eth0]\n");
        // Blanks have to be trimmed between the cuts. "b.com. :80" first loses the port, then the
        // blank, and only then does the dot stand at the end.
        QTest::newRow("blanks before a dot or a port") << "a.com. /x\nb.com. :80\nc.com:80 /x"
                                                       << "a.com\nb.com\nc.com";
        // A leading // is dropped as if a scheme stood before it, also after a blank. Otherwise
        // the cut at the first slash would leave nothing of the line.
        QTest::newRow("scheme-relative") << "//cdn.example.com/lib.js\n // b.com:8080/x"
                                         << "cdn.example.com\nb.com";
        // An address bare (the brackets are a URL's) and in its short form.
        QTest::newRow("IPv6 addresses kept whole, in one form")
            << "2001:db8::1\n::1\nhttp://[2001:db8::2]:8080/x\nu@[fe80::3]\n[::4]:\n::5:80\n"
               "[2001:db8::1]\n2001:DB8:0:0::1\n[fe80::1%eth0]\n0:0:0:0:0:0:5:80\n"
               "2001:db8:0:0:1:0:0:1\n::FFFF:1.2.3.4\n2001:db8:0:1:1:1:1:1"
            << "2001:db8::1\n::1\n2001:db8::2\nfe80::3\n::4\n::5:80\n[fe80::1%eth0]\n"
               "2001:db8::1:0:0:1\n::ffff:1.2.3.4\n2001:db8:0:1:1:1:1:1";
        // The last two lines, "//" and "@", are cut to nothing and dropped; the first two hold
        // nothing to cut and stay.
        QTest::newRow("non-domains stay as they now read") << "hello world\n:::\n//\n@"
                                                           << "hello world\n:::";
        // When no line is left the result is empty, without the final break the list had.
        QTest::newRow("nothing left") << " \n/path\n\u3000\n"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void tidy() {
        QFETCH(QString, list);
        QFETCH(QString, tidy);
        QCOMPARE(TidyDomainList(list), tidy);
    }

    // 整理为主域名: the tidy, then each host to the domain under its public
    // suffix, repeats dropped.
    void mainDomains_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("main");
        QTest::newRow("subdomains") << "www.shop.example.com.cn\nexample.com\na.b.c.example.org"
                                    << "example.com.cn\nexample.com\nexample.org";
        QTest::newRow("repeats keep the first") << "www.a.com\nb.cn\nshop.a.com\na.com\nwww.b.cn\n"
                                                << "a.com\nb.cn\n";
        // City domains such as "bj.cn" are suffixes themselves. "x.y.bj.cn" therefore keeps "y",
        // while "bj.cn" has no label to add and stays as it is.
        QTest::newRow("gov.cn and city domains")
            << "www.beijing.gov.cn\nwww.example.sh.cn\nbj.cn\nx.y.bj.cn"
            << "beijing.gov.cn\nexample.sh.cn\nbj.cn\ny.bj.cn";
        QTest::newRow("bare suffixes stay") << "com.cn\ngov.cn\ncn\nsh.cn\nco.uk\n中国"
                                            << "com.cn\ngov.cn\ncn\nsh.cn\nco.uk\n中国";
        QTest::newRow("IDN, Unicode and punycode")
            << QStringLiteral(
                   "www.例子.中国\n购物.例子.公司.cn\nwww.xn--fsqu00a.xn--fiqs8s\n"
                   "shop。例子。中国")
            << QStringLiteral("例子.中国\n例子.公司.cn");
        QTest::newRow("non-ASCII capitals lower-cased")
            << QStringLiteral("WWW.ÄBC.DE\nx.äbc.de\nshop.BÜCHER.de")
            << QStringLiteral("äbc.de\nbücher.de");
        QTest::newRow("IP addresses stay")
            << "1.2.3.4\nhttp://10.0.0.1:8080/x\n2001:db8::1\n[::1]:80\nhttp://[2001:db8::2]/\n"
               "[2001:db8::1]"
            << "1.2.3.4\n10.0.0.1\n2001:db8::1\n::1\n2001:db8::2";
        // The star goes when a main domain stands behind it. "*.com" has only a suffix there, so
        // it is kept whole rather than turned into "com".
        QTest::newRow("wildcards")
            << QStringLiteral(
                   "*.example.com\n*.www.example.com.cn\n*.com\n"
                   "*.例子.中国\nexample.com")
            << QStringLiteral("example.com\nexample.com.cn\n*.com\n例子.中国");
        QTest::newRow("mixed case, trailing dot, URL")
            << "WWW.Example.COM.CN.\nhttps://user@Shop.Example.com.cn:443/a?b#c"
            << "example.com.cn";
        // Suffixes that companies have entered for their own customers are not counted as
        // suffixes: "github.io" is taken as a name under "io", so "me.github.io" is cut down to
        // it.
        QTest::newRow("private suffixes are the company's")
            << "me.github.io\nb.s3.cn-north-1.amazonaws.com.cn"
            << "github.io\namazonaws.com.cn";
        // The public suffix list makes each name directly under "kawasaki.jp" a suffix, so
        // "b.kawasaki.jp" is one and "a" is kept. It names "city.kawasaki.jp" as the exception,
        // which is then a main domain itself.
        QTest::newRow("wildcard and its exception") << "x.a.b.kawasaki.jp\nwww.city.kawasaki.jp"
                                                    << "a.b.kawasaki.jp\ncity.kawasaki.jp";
        // For an ending the suffix list does not know, the last label alone is the suffix. A
        // single label has nothing before it and stays.
        QTest::newRow("unknown top-level domain") << "www.example.lan\nlocalhost"
                                                  << "example.lan\nlocalhost";
        // An inner blank, an empty label or bare colons make a line no host, and it is then not
        // reduced: "a b.example.com" does not become "example.com".
        QTest::newRow("what is no host stays") << "hello world\na..b.com\n:::\na b.example.com"
                                               << "hello world\na..b.com\n:::\na b.example.com";
        // 253 characters: reduced; 254: kept as it is.
        const QString registrable = QString(247, u'a') + ".com";
        // The registrable part has 247 + 4 = 251 characters. "x." brings it to 253, which is still
        // reduced, and "xy." to 254, which is not.
        QTest::newRow("longer than a host name stays")
            << "x." + registrable + "\nxy." + registrable << registrable + "\nxy." + registrable;
    }
    void mainDomains() {
        QFETCH(QString, list);
        QFETCH(QString, main);
        QCOMPARE(MainDomain::TidyList(list), main);
    }
    // What the status bar says: a line cut to its main domain is rewritten.
    void mainDomainCounts() {
        TidyCounts done;
        MainDomain::TidyList(QStringLiteral("www.a.com\n\na.com\nb.com\nHTTP://b.com\n"), &done);
        QCOMPARE((QList<int>{done.rewritten, done.repeats, done.empty}), (QList<int>{1, 2, 1}));
    }

    // A field passes two steps. Text starting with =, +, -, @, TAB or CR gets an apostrophe, as a
    // spreadsheet could otherwise run it as a formula. Then a comma, quote, line break or outer
    // space puts the whole in quotes, with inner quotes doubled.
    void csvField_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "a.com"
                               << "a.com";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("Chinese") << "京ICP备12345678号-1"
                                 << "京ICP备12345678号-1";
        QTest::newRow("comma") << "a,b"
                               << "\"a,b\"";
        QTest::newRow("quote") << "a\"b"
                               << "\"a\"\"b\"";
        QTest::newRow("LF") << "a\nb"
                            << "\"a\nb\"";
        QTest::newRow("CR inside") << "a\rb"
                                   << "\"a\rb\"";
        QTest::newRow("leading space") << " a"
                                       << "\" a\"";
        QTest::newRow("trailing space") << "a "
                                        << "\"a \"";
        QTest::newRow("inner space") << "a b"
                                     << "a b";
        QTest::newRow("=") << "=1+2"
                           << "'=1+2";
        QTest::newRow("+") << "+1"
                           << "'+1";
        QTest::newRow("-") << "-a.com"
                           << "'-a.com";
        QTest::newRow("@") << "@SUM(A1)"
                           << "'@SUM(A1)";
        // A leading TAB is guarded but needs no quotes, the other way round from a leading space.
        QTest::newRow("TAB") << "\ta"
                             << "'\ta";
        // A leading CR needs both steps, and the apostrophe ends up inside the quotes.
        QTest::newRow("CR first") << "\ra"
                                  << "\"'\ra\"";
        // The guard gives '=HYPERLINK("x",1). The comma and the quotes then call for quoting,
        // which doubles both inner quotes and wraps the apostrophe as well.
        QTest::newRow("guard and quotes") << "=HYPERLINK(\"x\",1)"
                                          << "\"'=HYPERLINK(\"\"x\"\",1)\"";
        QTest::newRow("guard only first") << "a=b"
                                          << "a=b";
    }
    void csvField() {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(ResultExport::CsvField(text), field);
    }

    // A run with every state of a line: answered out of order, no answer for
    // each kind of reason, retried (an answer after no answer, a new reason
    // over an old one), still waiting, never asked. The table has one row per
    // line in list order.
    void csvFile() {
        TextLines list;
        list.SetText(
            QStringLiteral("a.com\n例子.中国\n=cmd\nc,d.com\nslow.com\ne.com\n"
                           "retry.com\nagain.com\nlost.com\nnever.com"));
        RunRecord r;
        r.Start(list);
        list.SetText(QStringLiteral("edited.com\n"));  // the record keeps the list as it was
        QCOMPARE(r.Count(), 10);
        // Entries are handed out in list order from 0. The tenth, "never.com", is left out on
        // purpose to stay unasked.
        for (int i = 0; i < 9; ++i) QCOMPARE(r.Dispatch(), i);
        QCOMPARE(r.Dispatched(), 9);
        // Read out of order; what a worker read wins over the list's line.
        const QStringList read{"A.com", "例子.中国", "=cmd",      "c,d.com", "",
                               "e.com", "retry.com", "again.com", "lost.com"};
        // Entry 4 gets neither a domain nor an outcome, so it stays out and its row must show the
        // list's own "slow.com". Entry 0 was read as "A.com", and that spelling is the one
        // exported.
        for (int i : {1, 0, 2, 3, 5, 6, 7, 8}) r.SetDomain(i, read[i]);
        r.SetOutcome(5, {Outcome::NoAnswer, {}, Reason::ConnectFailed});
        r.SetOutcome(3, {Outcome::Filed, QStringLiteral("京ICP备1号-2")});
        r.SetOutcome(1, {Outcome::NotFiled, {}});
        r.SetOutcome(2, {Outcome::NoAnswer, {}, Reason::HttpStatus, 503, 2});
        r.SetOutcome(6, {Outcome::NoAnswer, {}, Reason::TimedOut});
        r.SetOutcome(7, {Outcome::NoAnswer, {}, Reason::HttpStatus, 429});
        r.SetOutcome(0, {Outcome::Filed, QStringLiteral("ICP \"x\"")});
        r.SetOutcome(0, {Outcome::NoAnswer, {}, Reason::ConnectionLost});  // the answer stays
        r.SetOutcome(8, {Outcome::NoAnswer, {}, Reason::ConnectionLost});
        // An index past the ten entries must be ignored; the counts below would show it otherwise.
        r.SetOutcome(42, {Outcome::Filed, QStringLiteral("ICP")});
        // Entries 2, 5, 6, 7 and 8 ended without an answer. The seven unanswered are these and
        // entries 4, still out, and 9, never asked.
        QCOMPARE(r.NoAnswerCount(), 5);
        QCOMPARE(r.UnansweredCount(), 7);

        // Retries: an answer replaces no answer and arrives last; a new reason
        // replaces the old one; an answered entry is not asked again.
        QVERIFY(r.MarkAsked(6));
        QVERIFY(r.Waiting(6));
        QCOMPARE(r.OutcomeOf(6), Outcome::NoAnswer);  // the last known outcome while waiting
        r.SetOutcome(6, {Outcome::Filed, QStringLiteral("京ICP备6号")});
        QVERIFY(r.MarkAsked(7));
        r.SetOutcome(7, {Outcome::NoAnswer, {}, Reason::NoDetailsRow});
        // An entry that has an answer is refused, and so is index 10, one past the end.
        QVERIFY(!r.MarkAsked(0));
        QVERIFY(!r.MarkAsked(10));
        // The new reason of entry 7 has no status, so the old 429 must be gone and not linger
        // beside it.
        QCOMPARE(r.HttpStatusOf(7), 0);
        QCOMPARE(r.HttpStatusOf(2), 503);

        // Answers are numbered by arrival, not by list position: 3, 1 and 0 came in the first
        // round and 6 with its retry. The second outcome for entry 0 adds no further arrival.
        QList<int> arrival;
        for (int k = 0; k < r.AnsweredCount(); ++k) arrival << r.Answered(k);
        QCOMPARE(arrival, (QList<int>{3, 1, 0, 6}));
        // The argument is a place in the order of arrival: 3 means the fourth answer, which
        // belongs to entry 6, not to entry 3.
        QCOMPARE(r.AnsweredFiling(3), QStringLiteral("京ICP备6号"));

        // The byte order mark lets a spreadsheet recognise UTF-8, and rows end in CRLF. An entry
        // still out and one never asked read the same. The text for a lost connection contains a
        // comma and is therefore quoted like any other field.
        const QByteArray expected = QStringLiteral(
                                        "\uFEFF域名,备案号,结果,说明\r\n"
                                        "A.com,\"ICP \"\"x\"\"\",已备案,\r\n"
                                        "例子.中国,,未备案,\r\n"
                                        "'=cmd,,未得到结果,服务暂不可用 (HTTP 503)\r\n"
                                        "\"c,d.com\",京ICP备1号-2,已备案,\r\n"
                                        "slow.com,,未查询,\r\n"
                                        "e.com,,未得到结果,无法连接\r\n"
                                        "retry.com,京ICP备6号,已备案,\r\n"
                                        "again.com,,未得到结果,页面无详细信息行\r\n"
                                        "lost.com,,未得到结果,\"连接中断,未收到完整回答\"\r\n"
                                        "never.com,,未查询,\r\n")
                                        .toUtf8();
        QCOMPARE(ResultExport::Csv(r), expected);
        // In pieces, as domvela-cli writes a large one, through the save: the
        // same bytes.
        for (const qsizetype pieceBytes : {qsizetype(1), qsizetype(64)}) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("pieces.csv"));
            int pieces = 0;
            // A limit of 1 byte forces the smallest pieces and 64 gives cuts at other places. The
            // count leaves out an empty piece, as it adds nothing to the file.
            const auto next = ResultExport::CsvPieces(r, nullptr, pieceBytes);
            WriteFileReplacing(path, [&] {
                const QByteArray piece = next();
                pieces += !piece.isEmpty();
                return piece;
            });
            QCOMPARE(ReadAll(path), expected);
            // Shows that the table really was split; with a single piece the comparison above
            // would prove nothing about joining.
            QCOMPARE_GT(pieces, 1);
        }
        // Was five before the retries. Entry 6 has been answered since, and entry 7 still counts,
        // with another reason.
        QCOMPARE(r.NoAnswerCount(), 4);
        // Every entry without an answer, the one still out and the one never
        // asked included: pasted into a new run, nothing is dropped.
        QCOMPARE(ResultExport::NoAnswerText(r),
                 QStringLiteral("=cmd\nslow.com\ne.com\nagain.com\nlost.com\nnever.com\n"));
        QCOMPARE(r.UnansweredCount(), 6);

        // What another attempt would ask, in list order: the entry never asked
        // and those whose failure may pass, or every one without an answer;
        // never the one whose attempt is still out.
        for (const auto& [which, want] :
             {std::pair{RunRecord::Ask::WorthAsking, QList<int>{2, 5, 8, 9}},
              std::pair{RunRecord::Ask::All, QList<int>{2, 5, 7, 8, 9}}}) {
            // The search includes the index it is given, so it goes on from e + 1 and ends at -1.
            // Entries 2 (503), 5 and 8 (connection) and 9 (never asked) are worth asking. Entry 7,
            // whose page had no details row, joins them under All, and entry 4 is in neither list.
            QList<int> toAsk;
            for (int e = r.NextToAsk(0, which); e >= 0; e = r.NextToAsk(e + 1, which)) toAsk << e;
            QCOMPARE(toAsk, want);
            QCOMPARE(r.ToAskCount(which), want.size());
        }
        QVERIFY(!r.Asked(9) && r.Waiting(4) && r.Asked(4) && !r.Waiting(5));

        // A line added to the list during the run is dispatched past its end.
        list.SetText(QStringLiteral("x.com"));
        // Starting again drops the earlier run whole. The list has one line, so the second
        // Dispatch gives index 1, an entry without a line whose text comes from SetDomain alone.
        // Entry 0 has no outcome yet and reads as not queried.
        r.Start(list);
        QCOMPARE(r.Dispatch(), 0);
        QCOMPARE(r.Dispatch(), 1);
        r.SetDomain(1, QStringLiteral("added.com"));
        r.SetOutcome(1, {Outcome::NotFiled, {}});
        QCOMPARE(ResultExport::Csv(r),
                 QStringLiteral(
                     "\uFEFF域名,备案号,结果,说明\r\nx.com,,未查询,\r\nadded.com,,未备案,\r\n")
                     .toUtf8());

        // Started without a list, the record is empty and the CSV is just its heading, while the
        // text of unanswered domains has not even a line break.
        r.Start();
        QCOMPARE(r.Count(), 0);
        QCOMPARE(r.Dispatched(), 0);
        QCOMPARE(ResultExport::Csv(r), QStringLiteral("\uFEFF域名,备案号,结果,说明\r\n").toUtf8());
        QCOMPARE(ResultExport::NoAnswerText(r), QString());
    }

    // Which failures 继续查询 asks again: those that may pass. One that would
    // only come back the same is asked again on the user's word alone.
    void askAgain_data() {
        // The -1 is no Reason value: the test then leaves out the second Dispatch, so the entry
        // stays unasked.
        QTest::addColumn<int>("reason");  // -1: never asked
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("worthAsking");
        QTest::newRow("never asked") << -1 << 0 << true;
        QTest::newRow("no connection") << int(Reason::ConnectFailed) << 0 << true;
        QTest::newRow("connection lost") << int(Reason::ConnectionLost) << 0 << true;
        QTest::newRow("timed out") << int(Reason::TimedOut) << 0 << true;
        // Of the statuses, 429 and the two from 500 up may pass with time; 403 and 404 would come
        // back the same.
        QTest::newRow("429") << int(Reason::HttpStatus) << 429 << true;
        QTest::newRow("500") << int(Reason::HttpStatus) << 500 << true;
        QTest::newRow("503") << int(Reason::HttpStatus) << 503 << true;
        QTest::newRow("404") << int(Reason::HttpStatus) << 404 << false;
        QTest::newRow("403") << int(Reason::HttpStatus) << 403 << false;
        QTest::newRow("no details row") << int(Reason::NoDetailsRow) << 0 << false;
        // No answer and no reason given is also not worth asking again on its own.
        QTest::newRow("answer refused") << int(Reason::None) << 0 << false;
    }
    void askAgain() {
        QFETCH(int, reason);
        QFETCH(int, status);
        QFETCH(bool, worthAsking);
        TextLines list;
        list.SetText(QStringLiteral("a.com\nfoo bar"));
        RunRecord r;
        r.Start(list);
        // Entry 0 is answered, so a search from 0 must pass over it and can find only entry 1.
        r.SetOutcome(r.Dispatch(), {Outcome::Filed, QStringLiteral("ICP")});
        if (reason >= 0)
            r.SetOutcome(r.Dispatch(), {Outcome::NoAnswer, {}, Reason(reason), status});
        // Both calls without an argument use the narrower choice, the entries worth asking; asking
        // for All must find entry 1 whatever its reason. No domain was set, so the text at the end
        // comes from the list's line.
        QCOMPARE(r.NextToAsk(0), worthAsking ? 1 : -1);
        QCOMPARE(r.ToAskCount(), worthAsking ? 1 : 0);
        QCOMPARE(r.NextToAsk(0, RunRecord::Ask::All), 1);
        QCOMPARE(r.ToAskCount(RunRecord::Ask::All), 1);
        QCOMPARE(ResultExport::NoAnswerText(r), QStringLiteral("foo bar\n"));
    }

    // What a tidy says it did, line by line.
    void tidyCounts_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QList<int>>("counts");  // rewritten, repeats, empty
        // "A.com" and the last "b.com" are repeats, the address is rewritten, and the two blank
        // lines are empty. The final line break does not count as one more empty line.
        QTest::newRow("each kind") << "a.com\nA.com\n\nhttp://b.com/x\n \nb.com\n"
                                   << QList<int>{1, 2, 2};
        // Each line is counted at most once: the address comes down to "a.com", already kept, so
        // just "B.com" counts as rewritten.
        QTest::newRow("a rewritten repeat is a repeat")
            << "a.com\nhttp://a.com/\nB.com" << QList<int>{1, 1, 0};
        QTest::newRow("what is no host is kept") << "foo bar\nfoo bar\n" << QList<int>{0, 1, 0};
        // A line cut to nothing counts as empty, not as rewritten, and so does one holding only an
        // ideographic space.
        QTest::newRow("cut to nothing") << "/path\n\n\u3000" << QList<int>{0, 0, 3};
        QTest::newRow("tidy already") << "a.com\nb.com\n" << QList<int>{0, 0, 0};
    }
    void tidyCounts() {
        QFETCH(QString, list);
        QFETCH(QList<int>, counts);
        TidyCounts done;
        // Starting from -1 shows that the counts are set afresh and not added to what the caller
        // left there.
        done.rewritten = done.repeats = done.empty = -1;
        const QString tidy = TidyDomainList(list, &done);
        QCOMPARE((QList<int>{done.rewritten, done.repeats, done.empty}), counts);
        // Asking for the counts must not change the resulting list.
        QCOMPARE(tidy, TidyDomainList(list));
    }

    // The domain comes back exactly as read, even text UTF-8 cannot carry.
    void recordKeepsDomainsExactly() {
        // Never started, the record has no list to fall back on, so what it returns can only be
        // the text that was set.
        RunRecord r;
        // The cases are an empty text, Chinese, half a surrogate pair, which would be lost on the
        // way through UTF-8, and outer blanks, which must not be trimmed here.
        const QStringList domains{QString(), QStringLiteral("例子.中国"),
                                  QString(QChar(0xD800)) + "x.com", QStringLiteral("  A.com  ")};
        for (const QString& d : domains) r.SetDomain(r.Dispatch(), d);
        for (int i = 0; i < domains.size(); ++i) QCOMPARE(r.Domain(i), domains[i]);
        for (int i = 0; i < domains.size(); ++i) r.SetOutcome(i, {Outcome::NoAnswer, {}});
        // The empty domain still gets a line of its own, so the text starts with a line break.
        QCOMPARE(ResultExport::NoAnswerText(r), domains.join(u'\n') + u'\n');
    }

    // A known extension wins over the chosen format, whatever its case, and the name stays as
    // typed. With none, or an unknown one, the extension of the chosen format is added.
    void fileName_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        const int csv = int(Format::Csv), txt = int(Format::Txt), xlsx = int(Format::Xlsx);
        QTest::newRow("csv as chosen") << "/d/r.csv" << csv << "/d/r.csv" << csv;
        QTest::newRow("txt over csv chosen") << "/d/r.txt" << csv << "/d/r.txt" << txt;
        QTest::newRow("CSV upper case") << "/d/r.CSV" << txt << "/d/r.CSV" << csv;
        QTest::newRow("Txt mixed case") << "/d/r.Txt" << csv << "/d/r.Txt" << txt;
        QTest::newRow("no extension, csv") << "/d/r" << csv << "/d/r.csv" << csv;
        QTest::newRow("no extension, txt") << "/d/r" << txt << "/d/r.txt" << txt;
        // An unknown extension is kept as part of the name; replacing it would turn "r.2024" into
        // "r.txt".
        QTest::newRow("other extension") << "/d/r.2024" << txt << "/d/r.2024.txt" << txt;
        // Only the part after the last slash is searched for an extension, or the folder's ".csv"
        // would pass for the file's.
        QTest::newRow("dot in folder") << "/d.csv/r" << csv << "/d.csv/r.csv" << csv;
        QTest::newRow("xlsx over csv chosen") << "/d/r.XLSX" << csv << "/d/r.XLSX" << xlsx;
        QTest::newRow("no extension, xlsx") << "/d/r" << xlsx << "/d/r.xlsx" << xlsx;
        QTest::newRow("xls is no xlsx") << "/d/r.xls" << xlsx << "/d/r.xls.xlsx" << xlsx;
    }
    void fileName() {
        QFETCH(QString, typed);
        QFETCH(int, chosen);
        QFETCH(QString, name);
        QFETCH(int, format);
        QCOMPARE(ResultExport::FileNameFor(typed, Format(chosen)), name);
        QCOMPARE(ResultExport::FormatOf(name), Format(format));
    }

    // A file is replaced whole and keeps its permissions.
    void writeReplaces() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("结果.csv"));
        WriteFileReplacing(path, "first");
        QCOMPARE(ReadAll(path), QByteArray("first"));
        // Owner-only rights differ from what a new file usually gets, so the check further down
        // can tell kept permissions from fresh ones.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        WriteFileReplacing(path, "second, longer");
        QCOMPARE(ReadAll(path), QByteArray("second, longer"));
        // Qt reports the rights of the current user as separate flags. This process owns the file,
        // so read and write appear twice.
        QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(Others(dir.path(), {"结果.csv"}), QStringList());
    }

    // A new file gets what the kernel gives at creation: the umask, or the
    // folder's default ACL where it has one.
    void newFileMode() {
        QTemporaryDir dir;
        // The mask belongs to the whole process. It is put back before the checks, as a failing
        // one would leave the test with the mask still changed.
        const mode_t mask = umask(077);
        WriteFileReplacing(dir.filePath(QStringLiteral("plain.csv")), "x");
        // Set only after the plain file is written, so that this file shows the umask alone: 0666
        // without 077 is 0600.
        const bool acl = SetDefaultAcl(dir.path(), ACL_READ | ACL_WRITE, ACL_READ);
        WriteFileReplacing(dir.filePath(QStringLiteral("acl.csv")), "x");
        umask(mask);
        QCOMPARE(ModeOf(dir.filePath(QStringLiteral("plain.csv"))), mode_t(0600));
        if (!acl) QSKIP("This file system takes no default ACL");
        // With a default ACL the kernel does not apply the umask: read and write for the owner and
        // read for the others give 0644, where the mask would have left 0600.
        QCOMPARE(ModeOf(dir.filePath(QStringLiteral("acl.csv"))), mode_t(0644));
    }

    // Links given as "name>where it points"; the written file is where the
    // last one leads, and every link stays as it was.
    void writeThroughLinks_data() {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("written");
        QTest::newRow("to a file") << QStringList{"link.csv>old.csv"} << "old.csv";
        QTest::newRow("to nothing yet") << QStringList{"link.csv>new.csv"} << "new.csv";
        // The second link lies in "sub", so its "../new.csv" means the file next to "sub".
        // Resolved from the first link's folder it would point outside the temporary folder.
        QTest::newRow("relative, from the link's own folder")
            << QStringList{"link.csv>sub/next", "sub/next>../new.csv"} << "new.csv";
        QTest::newRow("into a subfolder, to nothing yet")
            << QStringList{"link.csv>sub/new.csv"} << "sub/new.csv";
    }
    void writeThroughLinks() {
        QFETCH(QStringList, links);
        QFETCH(QString, written);
        QTemporaryDir dir;
        // Made for all rows, as some links lead into it; "old.csv" likewise exists in each row and
        // is the target in only one.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        WriteFileReplacing(dir.filePath(QStringLiteral("old.csv")), "old");
        for (const QString& link : links) {
            const QStringList parts = link.split(u'>');
            QVERIFY(MakeLink(parts[1], dir.filePath(parts[0])));
        }

        WriteFileReplacing(dir.filePath(QStringLiteral("link.csv")), "through the link");
        QCOMPARE(ReadAll(dir.filePath(written)), QByteArray("through the link"));
        for (const QString& link : links) {
            QVERIFY(QFileInfo(dir.filePath(link.section(u'>', 0, 0))).isSymLink());
        }
        QStringList names{"link.csv", "old.csv", "sub"};
        // A target in the subfolder does not show up in this listing. Where the target is
        // "old.csv" the name is listed twice, which does no harm.
        if (!written.contains(u'/')) names << written;
        QCOMPARE(Others(dir.path(), names), QStringList());
    }

    // A relative name is taken inside the temporary folder, an absolute one as it stands. The
    // error is the errno whose text the message must carry.
    void writeFailure_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("replacingOnly");  // a plain write would have gone through
        QTest::newRow("missing folder") << "nowhere/r.csv" << ENOENT << false;
        QTest::newRow("name is a folder") << "folder" << EISDIR << false;
        // Writing to this device always fails with "no space left", which gives a full disk
        // without filling one.
        QTest::newRow("disk full") << "/dev/full" << ENOSPC << false;
        QTest::newRow("new file, folder not writable") << "locked/new.csv" << EACCES << false;
        // The folder is writable, so a rename over the file would go through on its own. The
        // refusal must come from the file's own permissions.
        QTest::newRow("file not writable") << "readonly.csv" << EACCES << false;
        QTest::newRow("link to a missing folder") << "dangling.csv" << ENOENT << false;
        QTest::newRow("link to itself") << "loop.csv" << ELOOP << false;
        // The file could be written in place, but replacing it needs a new name in the folder,
        // which the folder refuses.
        QTest::newRow("writable file, folder not writable") << "locked/r.csv" << EACCES << true;
        // A rename onto a mount point fails with "busy", even though the file behind it can be
        // written.
        QTest::newRow("file mounted on its own") << "mounted.csv" << EBUSY << true;
    }
    // The error names the path and the system's reason; what was there stays
    // and no temporary file is left. Run as a user without root's pass
    // through permission bits.
    void writeFailure() {
        QFETCH(QString, name);
        QFETCH(int, error);
        QFETCH(bool, replacingOnly);
        QTemporaryDir dir;
        // Declared after the folder and before the mount, so that things are undone in reverse:
        // unmount, take the old identity back, then delete the folder. Files made from here on
        // belong to the other user, who may therefore change their permissions.
        const AsUser user(dir.path());
        QVERIFY(user.Active() || geteuid() != 0);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
        const QStringList kept{"locked/r.csv", "readonly.csv", "mounted.csv"};
        // Written while folder and files are still writable; the restrictions follow.
        for (const QString& file : kept) WriteFileReplacing(dir.filePath(file), "kept");
        QVERIFY(QFile::setPermissions(
            dir.filePath(QStringLiteral("readonly.csv")),
            QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // Read and search remain, so "locked/r.csv" can be found and opened, but no name can be
        // added, removed or replaced in the folder.
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY(MakeLink(QStringLiteral("nowhere/r.csv"), dir.filePath("dangling.csv")));
        QVERIFY(MakeLink(QStringLiteral("loop.csv"), dir.filePath("loop.csv")));
        const QString path = QDir::isAbsolutePath(name) ? name : dir.filePath(name);
        // Only the row that expects "busy" mounts its file; the others pass an empty name and get
        // an inactive object.
        const BindMount mount(error == EBUSY ? path : QString());
        if (error == EBUSY && !mount.Active()) QSKIP("Cannot mount a file here");

        // Stays empty if nothing is thrown, which then fails the comparison below.
        QString message;
        try {
            WriteFileReplacing(path, QByteArray(1 << 16, 'x'));
        } catch (const EFCreateError& e) {
            message = e.Message();
        }
        // The message must name the path as the caller gave it, so for a link that is the link and
        // not the place it leads to.
        const QString plain =
            QStringLiteral("无法创建文件 \"%1\"：%2").arg(path, SystemErrorText(error));
        if (replacingOnly) {
            // Where a plain write would have worked, the system's reason alone would mislead, so a
            // further sentence must follow it saying that the file itself can be written.
            QVERIFY2(message.startsWith(plain + u'。'), qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("该文件本身可以写入")), qPrintable(message));
        } else {
            QCOMPARE(message, plain);
        }
        // Without write permission on the folder its file could not be deleted when the temporary
        // folder is cleaned up.
        QVERIFY(QFile::setPermissions(
            dir.filePath(QStringLiteral("locked")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        for (const QString& file : kept) QCOMPARE(ReadAll(dir.filePath(file)), QByteArray("kept"));
        QCOMPARE(Others(dir.path(), {"folder", "locked", "readonly.csv", "mounted.csv",
                                     "dangling.csv", "loop.csv"}),
                 QStringList());
        // Looked at separately, since the listing above stops at the top folder and a temporary
        // file would lie next to its target.
        QCOMPARE(Others(dir.filePath(QStringLiteral("locked")), {"r.csv"}), QStringList());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder"))).isDir());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("dangling.csv"))).isSymLink());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("loop.csv"))).isSymLink());
        // The device must still be a device: a save that renamed a new file over it would leave an
        // ordinary file there.
        QVERIFY(!QFileInfo(QStringLiteral("/dev/full")).isFile());
        QCOMPARE(QDir(QStringLiteral("/dev"))
                     .entryList({QStringLiteral(".domvela-*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code, which a Q_OBJECT class defined in a source file needs.
QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
