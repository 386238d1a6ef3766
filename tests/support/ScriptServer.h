#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A real HTTP server on 127.0.0.1 and an ephemeral port whose every answer a
// test scripts byte for byte. Each connection runs the script on a thread of
// its own after the request head has been read, so a script can answer, hold
// its answer until the test releases it, trickle, reset, or stay silent.
class ScriptServer {
public:
    class Conn {
    public:
        QByteArray request;  // the bytes received, up to the blank line
        QByteArray Target() const;      // the request target of the request line
        QByteArray Domain() const;      // the target after "/search/"
        void Send(const QByteArray& bytes);
        void SendSlowly(const QByteArray& bytes, int msPerByte);
        void Reset();                   // abortive close (RST)
        void Close();                   // orderly close (FIN)
        // Blocks while the key is held; false if the server is stopping.
        bool WaitReleased(const QByteArray& key);
        // Sleeps, ending early when the server stops; false if it stopped.
        bool Sleep(int ms);
        bool Stopping() const;

    private:
        friend class ScriptServer;
        void MarkAnswered();
        std::function<void()> answered_;
        ScriptServer* server_ = nullptr;
        int fd_ = -1;
    };
    using Script = std::function<void(Conn&)>;

    explicit ScriptServer(Script script);
    ~ScriptServer();

    quint16 Port() const { return port_; }
    QString BaseUrl() const;

    QList<QByteArray> Requests() const;  // whole request heads, in arrival order
    int Accepted() const { return accepted_.load(); }
    int InFlight() const { return inFlight_.load(); }
    int MaxInFlight() const { return maxInFlight_.load(); }

    void Hold(const QByteArray& key);
    void Release(const QByteArray& key);
    void ReleaseAll();

    // A complete answer with Content-Length, closed after sending.
    static QByteArray Answer(int status, const QByteArray& contentType, const QByteArray& body);

private:
    void AcceptLoop();
    void Serve(int fd);

    Script script_;
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> maxInFlight_{0};
    mutable std::mutex mutex_;
    std::condition_variable released_;
    QSet<QByteArray> held_;
    QList<QByteArray> requests_;
    std::thread acceptThread_;
    std::vector<std::thread> connThreads_;
};
