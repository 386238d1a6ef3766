/*
 * Serves scripted HTTP answers on the loopback address. The constructor opens the listening socket
 * and starts an accept thread, which gives each connection its own thread. That thread reads the
 * request head, records it, counts it as in flight and hands a Conn to the script. Held keys and
 * recorded requests are guarded by mutex_, and released_ wakes scripts that wait on a key or
 * sleep. The destructor raises stopping_, wakes those scripts and joins the threads.
 */
#include "ScriptServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

ScriptServer::ScriptServer(Script script) : script_(std::move(script)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listenFd_, 1024);
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop needs the listening socket.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScriptServer::~ScriptServer() {
    stopping_ = true;
    {
        // Taking the mutex after setting stopping_ means a script that has just tested its
        // condition is already waiting when the notification comes, so it cannot miss it.
        std::lock_guard lock(mutex_);
        held_.clear();
    }
    released_.notify_all();
    // Joined before connThreads_ is walked, since the accept loop appends to that vector.
    acceptThread_.join();
    ::close(listenFd_);
    for (std::thread& t : connThreads_) t.join();
}

QString ScriptServer::BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

QList<QByteArray> ScriptServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptServer::Hold(const QByteArray& key) {
    std::lock_guard lock(mutex_);
    held_.insert(key);
}

void ScriptServer::Release(const QByteArray& key) {
    {
        std::lock_guard lock(mutex_);
        held_.remove(key);
    }
    released_.notify_all();
}

void ScriptServer::ReleaseAll() {
    {
        std::lock_guard lock(mutex_);
        held_.clear();
    }
    released_.notify_all();
}

QByteArray ScriptServer::Answer(int status, const QByteArray& contentType, const QByteArray& body) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    if (!contentType.isEmpty()) out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

void ScriptServer::AcceptLoop() {
    while (!stopping_) {
        // The 50 ms limit on the poll lets the loop notice stopping_ when nobody connects.
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        std::lock_guard lock(mutex_);
        connThreads_.emplace_back([this, fd] { Serve(fd); });
    }
}

void ScriptServer::Serve(int fd) {
    Conn conn;
    conn.server_ = this;
    conn.fd_ = fd;
    // Read the request head; the client sends no body.
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A peer that closes early, the deadline or a stop also ends the loop; whatever arrived by
    // then is still recorded and given to the script.
    while (!conn.request.contains("\r\n\r\n") && !stopping_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        conn.request.append(buffer, n);
    }
    {
        std::lock_guard lock(mutex_);
        requests_.append(conn.request);
    }
    const int now = ++inFlight_;
    int seen = maxInFlight_.load();
    // A failed exchange reloads seen, so the loop ends once the stored maximum is at least now.
    while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
    }
    // The request counts as in flight until its answer starts to go out, so
    // a worker dispatched on its arrival never overlaps it in the count.
    conn.answered_ = [this] { --inFlight_; };
    script_(conn);
    // Covers scripts that sent nothing; after a Send or Reset it has no effect.
    conn.MarkAnswered();
    conn.Close();
}

QByteArray ScriptServer::Conn::Target() const {
    const qsizetype lineEnd = request.indexOf("\r\n");
    // "GET /search/a HTTP/1.1" splits into three parts, and the second, "/search/a", is the
    // target.
    const QList<QByteArray> parts = request.left(lineEnd).split(' ');
    return parts.size() >= 2 ? parts[1] : QByteArray();
}

QByteArray ScriptServer::Conn::Domain() const {
    const QByteArray target = Target();
    // "/search/" is 8 bytes long, so "/search/a" gives "a". Percent escapes stay as they came.
    return target.startsWith("/search/") ? target.mid(8) : target;
}

void ScriptServer::Conn::MarkAnswered() {
    if (answered_) {
        answered_();
        // Cleared after the first call, so one connection lowers the in-flight count once however
        // many times it sends.
        answered_ = nullptr;
    }
}

void ScriptServer::Conn::Send(const QByteArray& bytes) {
    MarkAnswered();
    if (fd_ < 0) return;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL makes
        // a closed peer an error return instead of a SIGPIPE that would end the test.
        const ssize_t n = ::send(fd_, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += n;
    }
}

void ScriptServer::Conn::SendSlowly(const QByteArray& bytes, int msPerByte) {
    for (const char c : bytes) {
        if (!Sleep(msPerByte)) return;
        Send(QByteArray(1, c));
    }
}

void ScriptServer::Conn::Reset() {
    MarkAnswered();
    if (fd_ < 0) return;
    // Lingering switched on with zero seconds makes close drop unsent data and reset the
    // connection.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
}

void ScriptServer::Conn::Close() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
    fd_ = -1;
}

bool ScriptServer::Conn::Stopping() const { return server_->stopping_.load(); }

bool ScriptServer::Conn::WaitReleased(const QByteArray& key) {
    std::unique_lock lock(server_->mutex_);
    // A key that is not held passes at once. The condition is tested again at each wake-up,
    // because releasing another key notifies too.
    server_->released_.wait(lock, [&] { return server_->stopping_ || !server_->held_.contains(key); });
    return !server_->stopping_;
}

bool ScriptServer::Conn::Sleep(int ms) {
    std::unique_lock lock(server_->mutex_);
    // wait_for returns the condition's value, true when stopping, hence the negation. A Release
    // wakes it but does not shorten the sleep.
    return !server_->released_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return server_->stopping_.load(); });
}
