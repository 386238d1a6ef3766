// The whole answer to one GET, over a real socket: a listener in this process
// on 127.0.0.1 reads the client's request, writes the input and closes. The
// real client must end within its time limits with a 2xx answer no larger than
// its body limit or with EHttpError, and leave no thread or socket behind.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/Charset.h"
#include "core/Exceptions.h"
#include "core/HttpClient.h"
#include "core/HttpLimits.h"

namespace {

using Clock = std::chrono::steady_clock;

// Short enough that an input ends in a few seconds at worst; the listener
// always closes at once, so a healthy exchange never waits on them.
constexpr int kConnectMs = 1000;
constexpr int kIdleMs = 1000;
constexpr int kTotalMs = 3000;
// Small, so an input can reach the body limit.
constexpr std::int64_t kMaxBody = 4096;
// Scheduling on a busy machine, beyond the client's own total limit.
constexpr auto kSlack = std::chrono::seconds(2);

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_httpanswer: %s\n", what);
    std::abort();
}

// One connection at a time: the fuzzing thread hands over the answer, the
// listener's own thread serves it to the next connection and reports back.
struct Listener {
    int fd = -1;
    quint16 port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool pending = false;  // an answer waits for its connection

    void Start() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            Fail("no listener on 127.0.0.1");
        }
        port = ntohs(addr.sin_port);
        // Lives as long as the process: libFuzzer ends it with exit().
        std::thread([this] { Loop(); }).detach();
    }

    void Loop() {
        for (;;) {
            const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            std::unique_lock lock(mutex);
            if (!pending) {
                ::close(conn);  // not one of the client's: nothing to answer
                continue;
            }
            lock.unlock();
            Serve(conn);
            // Closed before the fuzzing thread counts open files again.
            ::close(conn);
            lock.lock();
            pending = false;
            changed.notify_all();
        }
    }

    void Serve(int conn) const {
        // The request head first, so the answer never races the request.
        char buffer[4096];
        size_t seen = 0;
        const char kEnd[] = "\r\n\r\n";
        for (;;) {
            pollfd p{conn, POLLIN, 0};
            if (::poll(&p, 1, kTotalMs) <= 0) return;
            const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            bool done = false;
            for (ssize_t i = 0; i < n && !done; ++i) {
                seen = buffer[i] == kEnd[seen] ? seen + 1 : (buffer[i] == '\r' ? 1 : 0);
                done = seen == 4;
            }
            if (done) break;
        }
        for (size_t sent = 0; sent < size;) {
            const ssize_t n = ::send(conn, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) return;  // the client gave up first
            sent += static_cast<size_t>(n);
        }
        ::shutdown(conn, SHUT_WR);
    }

    void Offer(const uint8_t* bytes, size_t count) {
        std::lock_guard lock(mutex);
        data = bytes;
        size = count;
        pending = true;
    }

    // The answer must be served and its connection closed before its bytes
    // go away with the input.
    void AwaitServed() {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::milliseconds(kTotalMs) + kSlack,
                              [this] { return !pending; })) {
            Fail("the client never took its answer");
        }
    }
};

Listener gListener;
QString gUrl;

int EntriesIn(const char* folder) {
    DIR* dir = ::opendir(folder);
    if (!dir) Fail("cannot list /proc/self");
    int count = 0;
    while (::readdir(dir)) ++count;
    ::closedir(dir);
    return count;
}

// Threads and open files after the first exchange; every later one must end
// with no more.
int gThreads = -1;
int gFiles = -1;

void CheckNothingLeft() {
    const int threads = EntriesIn("/proc/self/task");
    const int files = EntriesIn("/proc/self/fd");
    if (gThreads < 0) {
        gThreads = threads;
        gFiles = files;
        return;
    }
    if (threads > gThreads) Fail("an exchange left a thread behind");
    if (files > gFiles) Fail("an exchange left a socket or file open");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HttpLimits::connectTimeoutMs = kConnectMs;
    HttpLimits::idleTimeoutMs = kIdleMs;
    HttpLimits::totalTimeoutMs = kTotalMs;
    HttpLimits::maxBodyBytes = kMaxBody;
    gListener.Start();
    gUrl = QStringLiteral("http://127.0.0.1:%1/search/a.com").arg(gListener.port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gListener.Offer(data, size);
    const Clock::time_point start = Clock::now();
    {
        HttpClient client;
        try {
            const HttpAnswer answer = client.GetRaw(gUrl);
            if (answer.status < 200 || answer.status > 299) Fail("a non-2xx answer came back");
            if (answer.body.size() > kMaxBody) Fail("a body over the limit came back");
            if (static_cast<size_t>(answer.body.size()) > size)
                Fail("a body longer than the input");
            (void)DecodeBody(answer.body, answer.contentType);
        } catch (const EHttpError&) {
            // A refused answer is an outcome like any other.
        }
    }
    if (Clock::now() - start > std::chrono::milliseconds(kTotalMs) + kSlack) {
        Fail("the exchange outlived the client's time limit");
    }
    gListener.AwaitServed();
    CheckNothingLeft();
    return 0;
}
