/*
 * Stores texts back to back across fixed-size chunks and reads them out by position and length.
 * size_ alone says where the next byte goes: the chunk is size_ / chunkBytes_, the offset is the
 * remainder, and the readers split positions the same way.
 */
#include "core/Utf8Pool.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>

void Utf8Pool::Append(QByteArrayView bytes) {
    // With chunks of 4 bytes and size_ at 6, 5 bytes go in as 2 filling the second chunk, then 3
    // in a new third.
    for (qsizetype done = 0; done < bytes.size();) {
        const qsizetype inChunk = size_ % chunkBytes_;
        // Not zeroed: a chunk's pages are only touched as texts fill them.
        if (inChunk == 0 && size_ / chunkBytes_ == qsizetype(chunks_.size()))
            chunks_.emplace_back(chunkBytes_, Qt::Uninitialized);
        const qsizetype n = std::min(bytes.size() - done, chunkBytes_ - inChunk);
        std::memcpy(chunks_[size_t(size_ / chunkBytes_)].data() + inChunk, bytes.data() + done,
                    size_t(n));
        done += n;
        size_ += n;
    }
}

QString Utf8Pool::Text(qsizetype at, qsizetype size) const {
    if (size <= 0) return {};
    const qsizetype inChunk = at % chunkBytes_;
    const char* first = chunks_[size_t(at / chunkBytes_)].constData() + inChunk;
    if (inChunk + size <= chunkBytes_) return QString::fromUtf8(first, size);
    // A text that runs into the next chunk is put together first.
    QByteArray joined;
    // Decoding each part alone would break a character whose bytes straddle the edge.
    AppendTo(joined, at, size);
    return QString::fromUtf8(joined);
}

void Utf8Pool::AppendTo(QByteArray& out, qsizetype at, qsizetype size) const {
    if (size <= 0) return;
    const qsizetype start = out.size();
    out.resize(start + size);
    for (qsizetype done = 0; done < size;) {
        const qsizetype from = at + done;
        const qsizetype offset = from % chunkBytes_;
        const qsizetype n = std::min(size - done, chunkBytes_ - offset);
        std::memcpy(out.data() + start + done,
                    chunks_[size_t(from / chunkBytes_)].constData() + offset, size_t(n));
        done += n;
    }
}

void Utf8Pool::Clear() {
    chunks_ = {};
    // Must be reset with chunks_, or Append would index a chunk that is gone.
    size_ = 0;
}
