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

// Any failure of an HTTP exchange.
class EHttpError : public Exception {
    using Exception::Exception;
};
