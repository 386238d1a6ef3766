#pragma once

#include <QString>
#include <cstring>
#include <exception>

// Errors are exceptions carrying a user-readable message; the window shows the
// message in its general error box, workers drop it.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A text that is not a whole number where one is needed.
class EConvertError : public Exception {
    using Exception::Exception;
};

// A size or index outside its allowed range.
class ERangeError : public Exception {
    using Exception::Exception;
};

// A file that cannot be opened.
class EFOpenError : public Exception {
    using Exception::Exception;
};

// A file that cannot be written.
class EFCreateError : public Exception {
    using Exception::Exception;
};

// The system's text for an errno value, without a final full stop.
inline QString SystemErrorText(int error) {
    QString text = QString::fromLocal8Bit(std::strerror(error));
    if (text.endsWith(u'.')) text.chop(1);
    return text;
}

// Any failure of an HTTP exchange, with what went wrong so that a caller can
// tell a failure worth another try from one that is not.
class EHttpError : public Exception {
public:
    enum class Kind : quint8 {
        BadAnswer,       // an answer the client refuses: malformed, too large, a stray 1xx
        ConnectFailed,   // no connection: refused, unreachable, name not resolved
        ConnectionLost,  // reset, or closed before a whole answer came
        TimedOut,        // the connect or silence limit passed
        HttpStatus,      // a whole answer whose final status is not 2xx
    };

    explicit EHttpError(QString message, Kind kind = Kind::BadAnswer, int status = 0,
                        int retryAfterS = -1)
        : Exception(std::move(message)), kind_(kind), status_(status), retryAfterS_(retryAfterS) {}

    Kind GetKind() const { return kind_; }
    // The final status of an HttpStatus failure, else 0.
    int Status() const { return status_; }
    // The Retry-After of a 429 or 503 answer in seconds (at most 3600), else -1.
    int RetryAfterS() const { return retryAfterS_; }

private:
    Kind kind_;
    int status_;
    int retryAfterS_;
};
