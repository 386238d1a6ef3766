#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

// UTF-8 texts kept end to end and addressed as one run of bytes, stored in
// chunks of fixed size. Appending never moves what is there: one array that
// grows by small pieces to tens of MB copies all it holds each time it
// outgrows its room, which stalls the thread that appends for tens of ms.
class Utf8Pool {
public:
    explicit Utf8Pool(qsizetype chunkBytes = 1 << 20) : chunkBytes_(chunkBytes) {}

    qsizetype Size() const { return size_; }
    void Append(QByteArrayView bytes);
    // The `size` bytes from `at` (within Size()), decoded.
    QString Text(qsizetype at, qsizetype size) const;
    // The same bytes as they are, appended to `out`.
    void AppendTo(QByteArray& out, qsizetype at, qsizetype size) const;
    // Forgets everything and gives the chunks back.
    void Clear();

private:
    qsizetype chunkBytes_;
    std::vector<QByteArray> chunks_;  // shared by copies until written
    qsizetype size_ = 0;
};
