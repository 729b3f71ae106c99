// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogStore.h"

#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Encodes each appended entry as one record at the tail of the newest memory chunk, indexes its
// length, and queues the oldest full chunk for a writer thread once too much memory is waiting.
// That thread copies chunks to the same offsets in the file that they have in the stream and
// publishes how far it got. The calling side alone changes the chunk list: collectWritten() runs
// on appends and reads, and drops the chunks the writer has finished. Index lookups turn an entry
// number into a stream offset, and m_spilledEnd decides whether that offset is read from the file
// or from a chunk. The writer borrows chunk memory, so it must be stopped before chunks are freed.
Q_DECLARE_LOGGING_CATEGORY(lcDeviceLog)

namespace {
// The file is searched in blocks of about this size, each cut after a whole record.
constexpr std::size_t kSearchBlock = std::size_t { 2 } * 1024 * 1024;
// The file is cut into a few stretches for each of the threads that search it at once, each
// at least this long.
constexpr std::uint64_t kMinSearchStretch = std::uint64_t { 1 } << 20;
// An upper limit that includes the calling thread; search() also derives its stretch size from it.
constexpr unsigned kSearchThreads = 4;
constexpr QByteArrayView kReplacement = "\xef\xbf\xbd";

bool isStructureByte(char c)
{
    return c == DeviceLogStore::kFieldsEnd || c == DeviceLogStore::kSeparator;
}

/** Appends @p text with each 0xFE and 0xFF byte as U+FFFD. */
void appendClean(char*& out, QByteArrayView text)
{
    for (const char c : text) {
        if (isStructureByte(c)) {
            std::memcpy(out, kReplacement.data(), 3);
            out += 3;
        } else {
            *out++ = c;
        }
    }
}

// Must agree byte for byte with what appendClean() writes, since append() reserves exactly this
// much and then writes without bounds checks. A bad byte grows from one byte to three, so five
// bytes with one 0xFE among them need 5 + 2 = 7.
std::size_t cleanSize(QByteArrayView text)
{
    const auto bad = std::size_t(std::count_if(text.begin(), text.end(), isStructureByte));
    return std::size_t(text.size()) + 2 * bad;
}
} // namespace

void DeviceLogStore::releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

/** The thread that writes full chunks to the end of the file, in order. */
struct DeviceLogStore::Writer
{
    // Borrows the bytes: the chunk's buffer must stay alive and unchanged until written has passed
    // the job's end or the thread is joined.
    struct Job
    {
        const char* data;
        std::size_t size;
        std::uint64_t offset;
    };

    explicit Writer(int fd)
        : fd(fd)
        , thread([this] { run(); })
    {
    }
    // Lets a write in progress finish, but jobs still in the queue are dropped unwritten.
    ~Writer()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void push(const Job& job)
    {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(job);
        }
        wake.notify_all();
    }

    // Also returns once a write has failed, so a caller cannot hang on a file that takes no more
    // data.
    void waitIdle()
    {
        std::unique_lock lock(mutex);
        idle.wait(lock, [this] { return (jobs.empty() && !busy) || failed; });
    }

    void run()
    {
        for (;;) {
            Job job {};
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (stopping) {
                    return;
                }
                job = jobs.front();
                jobs.pop_front();
                // Set under the same lock that empties the queue; otherwise waitIdle() could see
                // no jobs while this one is still being written.
                busy = true;
            }
            const bool ok = write(job);
            {
                std::lock_guard lock(mutex);
                busy = false;
                if (ok) {
                    // Stored before idle is signalled, so that waitForWrites() finds the new
                    // position when it collects.
                    written = job.offset + job.size;
                } else {
                    failed = true;
                    jobs.clear();
                }
            }
            idle.notify_all();
        }
    }

    bool write(const Job& job)
    {
        // Short writes go on where they stopped.
        std::size_t done = 0;
        while (done < job.size) {
            // An explicit offset leaves the descriptor's file position alone, so the calling side
            // can read the same descriptor meanwhile.
            const ssize_t n = ::pwrite(fd, job.data + done, job.size - done, off_t(job.offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // Stored before run() sets failed, so whoever sees failed also sees the matching
                // error.
                error = errno;
                return false;
            }
            done += std::size_t(n);
        }
        return true;
    }

    const int fd;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Job> jobs;
    std::atomic<std::uint64_t> written { 0 }; // the stream is in the file up to here
    bool busy = false;
    std::atomic<bool> failed { false };
    std::atomic<int> error { 0 };
    bool stopping = false;
    // Declared last because run() starts during construction and uses the members above, which
    // must exist by then.
    std::thread thread;
};

DeviceLogStore::DeviceLogStore() = default;

DeviceLogStore::~DeviceLogStore()
{
    // Joins the thread while the chunks and the file it uses still exist.
    stopWriter();
}

void DeviceLogStore::append(QByteArrayView utf8, QByteArrayView fields)
{
    // The two single bytes are the end of the fields and the separator: entry "ab" without fields
    // takes 0 + 1 + 2 + 1 = 4 bytes.
    const std::size_t length = cleanSize(fields) + 1 + cleanSize(utf8) + 1;
    // A record is never split over two chunks. One longer than kChunkSize gets a chunk of its own
    // size, and the unused tail of the previous chunk is not part of the stream, because the new
    // chunk starts at m_end.
    if (m_chunks.empty() || m_chunks.back().capacity - m_chunks.back().used < length) {
        Chunk chunk;
        chunk.capacity = std::max(kChunkSize, length);
        chunk.data = std::make_unique_for_overwrite<char[]>(chunk.capacity);
        chunk.start = m_end;
        m_chunks.push_back(std::move(chunk));
    }
    Chunk& chunk = m_chunks.back();
    char* out = chunk.data.get() + chunk.used;
    appendClean(out, fields);
    *out++ = kFieldsEnd;
    appendClean(out, utf8);
    *out++ = kSeparator;
    chunk.used += length;

    const auto index = std::int64_t(m_lengths.size());
    // True for entries 0, 64, 128 and so on. It has to run before m_end moves on, while m_end is
    // still this record's start.
    if ((std::size_t(index) & ((std::size_t { 1 } << kGroupBits) - 1)) == 0) {
        m_groupStarts.push_back(m_end);
    }
    // The marker is itself a 16-bit value, so a length of exactly 65535 must go to the map too;
    // 65534 is the longest length stored directly.
    if (length >= kLongRecord) {
        m_lengths.push_back(kLongRecord);
        m_longLengths.emplace(index, length);
    } else {
        m_lengths.push_back(std::uint16_t(length));
    }
    m_end += length;

    // Frees finished chunks and picks up a write failure before the budget is looked at.
    collectWritten();
    // Once the file has failed everything stays in memory: the chunks are not counted again.
    if (m_spillFailed) {
        return;
    }
    // Whole capacities count, but not those of queued chunks, which are already on their way out;
    // memory can therefore exceed the budget until they are written. With the default 16 MiB and 4
    // MiB chunks, four chunks fit, and the fifth brings the sum to 20 MiB and sends off the
    // oldest. One append queues at most one chunk.
    std::size_t unqueued = 0;
    for (const Chunk& held : m_chunks) {
        unqueued += held.queued ? 0 : held.capacity;
        if (unqueued > m_budget) {
            spillOldest();
            return;
        }
    }
}

std::uint64_t DeviceLogStore::recordLength(std::int64_t index) const
{
    const std::uint16_t length = m_lengths[std::size_t(index)];
    return length == kLongRecord ? m_longLengths.at(index) : length;
}

// Adds up at most 63 lengths. Entry 130 is in group 130 >> 6 = 2, which begins at entry 128, so
// the lengths of 128 and 129 are added to the group's start.
std::uint64_t DeviceLogStore::recordStart(std::int64_t index) const
{
    const auto groupFirst = std::int64_t((std::size_t(index) >> kGroupBits) << kGroupBits);
    std::uint64_t start = m_groupStarts[std::size_t(index) >> kGroupBits];
    for (std::int64_t i = groupFirst; i < index; ++i) {
        start += recordLength(i);
    }
    return start;
}

// The index must be in range. Chunks leave memory whole and hold whole records, so a record lies
// entirely on one side of m_spilledEnd. The view points into a chunk or into m_readBuffer, and the
// next call may free the one or overwrite the other. A failed file read gives an empty view.
QByteArrayView DeviceLogStore::record(std::int64_t index) const
{
    collectWritten();
    const std::uint64_t start = recordStart(index);
    const std::uint64_t length = recordLength(index);
    if (start >= m_spilledEnd) {
        // The chunk that holds it: the last one that starts at or before it.
        const auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), start,
            [](std::uint64_t offset, const Chunk& chunk) { return offset < chunk.start; });
        const Chunk& chunk = *(it - 1);
        return QByteArrayView(chunk.data.get() + (start - chunk.start), qsizetype(length));
    }
    if (!readSpilled(start, std::size_t(length), m_readBuffer)) {
        return {};
    }
    return QByteArrayView(m_readBuffer);
}

QByteArrayView DeviceLogStore::entryUtf8(std::int64_t index) const
{
    const QByteArrayView whole = record(index);
    const qsizetype end = whole.indexOf(kFieldsEnd);
    // A complete record has at least the two structure bytes; the empty view of a failed read ends
    // here or gives no 0xFE at all.
    if (end < 0 || whole.size() < end + 2) {
        return {};
    }
    return whole.sliced(end + 1, whole.size() - end - 2);
}

QByteArrayView DeviceLogStore::fieldsUtf8(std::int64_t index) const
{
    const QByteArrayView whole = record(index);
    const qsizetype end = whole.indexOf(kFieldsEnd);
    return end < 0 ? QByteArrayView() : whole.first(end);
}

bool DeviceLogStore::entryContains(std::int64_t index, QByteArrayView keyword) const
{
    // Agrees with search(), where an empty keyword selects every entry too.
    if (keyword.isEmpty()) {
        return true;
    }
    const QByteArrayView text = entryUtf8(index);
    return memmem(text.data(), std::size_t(text.size()), keyword.data(), std::size_t(keyword.size())) != nullptr;
}

// The store must not be empty, and the group of the from entry must start at or before the offset;
// 0 always meets that. A later starting entry only shortens the binary search. An offset past the
// end gives the last entry.
std::int64_t DeviceLogStore::entryAt(std::uint64_t offset, std::int64_t from) const
{
    // The group whose first record starts at or before the offset, then the record in it.
    std::size_t low = std::size_t(from) >> kGroupBits;
    std::size_t high = m_groupStarts.size();
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (m_groupStarts[middle] <= offset) {
            low = middle;
        } else {
            high = middle;
        }
    }
    auto index = std::int64_t(low << kGroupBits);
    std::uint64_t start = m_groupStarts[low];
    for (;;) {
        const std::uint64_t length = recordLength(index);
        if (offset < start + length || index + 1 >= count()) {
            return index;
        }
        start += length;
        ++index;
    }
}

// Expects the data to begin at a record's start. Adds each entry once, in ascending order, and
// takes the last index already in found as the lower bound for lookups, so blocks of one piece
// must come in stream order.
void DeviceLogStore::searchBlock(const char* data, std::size_t length, std::uint64_t offset, QByteArrayView keyword,
    std::vector<std::uint32_t>& found) const
{
    std::size_t pos = 0;
    std::int64_t from = found.empty() ? 0 : std::int64_t(found.back());
    while (pos < length) {
        const void* hit = memmem(data + pos, length - pos, keyword.data(), std::size_t(keyword.size()));
        if (!hit) {
            return;
        }
        const auto at = std::size_t(static_cast<const char*>(hit) - data);
        const std::int64_t index = entryAt(offset + at, from);
        // Positions from here on are relative to the block. With the block at offset 1000 and a
        // hit at 50, the stream offset is 1050; if its record starts at 1040 and is 30 long, start
        // is 40 and end is 70.
        const std::uint64_t start = recordStart(index) - offset;
        const std::size_t end = std::size_t(start + recordLength(index));
        const auto* fieldsEnd = static_cast<const char*>(std::memchr(data + start, kFieldsEnd, end - start));
        const std::size_t textStart = std::size_t(fieldsEnd - data) + 1;
        if (at < textStart) {
            // A match in the hidden fields: look again in the entry itself.
            pos = textStart;
            continue;
        }
        found.push_back(std::uint32_t(index));
        from = index;
        // Skips the rest of the record, so further matches in the same entry are not reported
        // again.
        pos = end;
    }
}

std::vector<std::uint32_t> DeviceLogStore::search(QByteArrayView keyword) const
{
    std::vector<std::uint32_t> found;
    if (keyword.isEmpty()) {
        found.resize(std::size_t(count()));
        for (std::size_t i = 0; i < found.size(); ++i) {
            found[i] = std::uint32_t(i);
        }
        return found;
    }
    // The stream in pieces: stretches of the file that begin and end between records, and
    // the chunks in memory. A few threads search them at once while this one waits (nothing
    // changes the store meanwhile); the hits come together in stream order.
    collectWritten();
    struct Piece
    {
        std::uint64_t start;
        std::uint64_t end;
        const Chunk* chunk;
    };
    std::vector<Piece> pieces;
    // A 160 MiB file gives stretches of 10 MiB, while an 8 MiB file would give half a MiB and is
    // raised to the minimum of 1 MiB. More stretches than threads evens out the work.
    const std::uint64_t stretch = std::max(kMinSearchStretch, m_spilledEnd / (4 * kSearchThreads));
    for (std::uint64_t start = 0; start < m_spilledEnd;) {
        std::uint64_t end = std::min(m_spilledEnd, start + stretch);
        if (end < m_spilledEnd) {
            // Moves the cut back to the start of the record it falls in. If that record already
            // begins this stretch, the stretch becomes that one record, so the loop still
            // advances.
            end = recordStart(entryAt(end, 0));
            if (end <= start) {
                end = recordStart(entryAt(start, 0)) + recordLength(entryAt(start, 0));
            }
        }
        pieces.push_back({ start, end, nullptr });
        start = end;
    }
    for (const Chunk& chunk : m_chunks) {
        pieces.push_back({ chunk.start, chunk.start + chunk.used, &chunk });
    }
    // One list for each piece, filled by the single thread that claimed the piece, so the lists
    // need no lock and their order does not depend on which thread finishes first.
    std::vector<std::vector<std::uint32_t>> hits(pieces.size());
    std::atomic<std::size_t> next { 0 };
    // Uses only helpers that do not call collectWritten(), so the chunk pointers in pieces stay
    // valid, and a local buffer in place of the shared m_readBuffer.
    auto work = [&] {
        QByteArray block;
        for (std::size_t i = next++; i < pieces.size(); i = next++) {
            const Piece& piece = pieces[i];
            if (piece.chunk) {
                searchBlock(piece.chunk->data.get(), piece.chunk->used, piece.start, keyword, hits[i]);
                hits[i].shrink_to_fit();
                continue;
            }
            // In blocks that end after a whole record.
            for (std::uint64_t offset = piece.start; offset < piece.end;) {
                const std::size_t want = std::size_t(std::min<std::uint64_t>(kSearchBlock, piece.end - offset));
                // A failed read gives up the rest of this piece only; the hits found so far and
                // the other pieces still count.
                if (!readSpilled(offset, want, block)) {
                    break;
                }
                std::size_t length = want;
                if (offset + want < piece.end) {
                    const qsizetype last = QByteArrayView(block).lastIndexOf(kSeparator);
                    length = last < 0 ? want : std::size_t(last) + 1;
                }
                searchBlock(block.constData(), length, offset, keyword, hits[i]);
                offset += length;
            }
            // Until they come together the hits of every piece are held at once: no room to spare.
            hits[i].shrink_to_fit();
        }
    };
    // hardware_concurrency() may return 0, which the clamp raises to 1. An empty store has no
    // pieces and starts no threads.
    const std::size_t threads
        = std::min<std::size_t>(pieces.size(), std::clamp(std::thread::hardware_concurrency(), 1u, kSearchThreads));
    std::vector<std::thread> workers;
    // Counts from 1 because the calling thread takes pieces as well.
    for (std::size_t t = 1; t < threads; ++t) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::size_t total = 0;
    for (const std::vector<std::uint32_t>& part : hits) {
        total += part.size();
    }
    found.reserve(total);
    for (std::vector<std::uint32_t>& part : hits) {
        found.insert(found.end(), part.begin(), part.end());
        part = {};
    }
    // Destroys the lists of the pieces before the trim below, so that their memory can be given
    // back with the rest.
    hits = {};
    if (threads > 1) {
        releaseFreedMemory();
    }
    return found;
}

// The budget and the folder are kept. A past file failure is forgotten, so the next overflow tries
// to make a new file.
void DeviceLogStore::clear()
{
    // The writer may still read a chunk: it goes first.
    stopWriter();
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_lengths.clear();
    m_groupStarts.clear();
    m_longLengths.clear();
    m_end = 0;
    m_spilledEnd = 0;
    m_spillFile.reset();
    m_spillFailed = false;
    m_readBuffer = QByteArray();
    releaseFreedMemory();
}

QString DeviceLogStore::spillFilePath() const
{
    return m_spillFile ? m_spillFile->fileName() : QString();
}

bool DeviceLogStore::openSpillFile()
{
    if (m_spillFile) {
        return true;
    }
    if (m_spillFolder.isEmpty()) {
        return false;
    }
    auto file = std::make_unique<QTemporaryFile>(QDir(m_spillFolder).filePath(QStringLiteral("devicelog-XXXXXX.log")));
    if (!file->open()) {
        qCWarning(lcDeviceLog, "no file for older device log entries in %s (%s): they stay in memory",
            qUtf8Printable(m_spillFolder), qUtf8Printable(file->errorString()));
        return false;
    }
    m_spillFile = std::move(file);
    return true;
}

// Any failure to open the file, a missing folder included, stops further attempts until clear(),
// so the folder has to be set before the budget is first exceeded.
void DeviceLogStore::spillOldest()
{
    // The oldest chunk not handed over yet, unless it is the one being filled.
    const auto oldest
        = std::find_if(m_chunks.begin(), m_chunks.end(), [](const Chunk& chunk) { return !chunk.queued; });
    // The last chunk still takes appends and is never handed over, so it stays in memory however
    // small the budget is.
    if (oldest == m_chunks.end() || oldest + 1 == m_chunks.end()) {
        return;
    }
    if (!openSpillFile()) {
        m_spillFailed = true;
        return;
    }
    if (!m_writer) {
        m_writer = std::make_unique<Writer>(m_spillFile->handle());
    }
    oldest->queued = true;
    // A full chunk does not change any more: the writer reads it while this side reads it too.
    m_writer->push({ oldest->data.get(), oldest->used, oldest->start });
}

// Must run on the calling side, since it changes the chunk list without a lock. Views into a
// dropped chunk end here.
void DeviceLogStore::collectWritten() const
{
    if (!m_writer) {
        return;
    }
    const std::uint64_t written = m_writer->written.load();
    // Only whole chunks go, from the front, which keeps m_spilledEnd on a chunk boundary. Erasing
    // moves the remaining Chunk objects but not their buffers, so pointers held by the writer stay
    // good.
    while (!m_chunks.empty() && m_chunks.front().queued && m_chunks.front().start + m_chunks.front().used <= written) {
        m_spilledEnd = m_chunks.front().start + m_chunks.front().used;
        m_chunks.erase(m_chunks.begin());
    }
    if (m_writer->failed.load() && !m_spillFailed) {
        qCWarning(lcDeviceLog, "older device log entries could not be written to %s (%s): they stay in memory",
            qUtf8Printable(m_spillFile->fileName()), std::strerror(m_writer->error.load()));
        m_spillFailed = true;
        // Clearing the flag keeps the loop above from ever dropping these chunks. The part already
        // moved out is still read from the file.
        for (Chunk& chunk : m_chunks) {
            chunk.queued = false;
        }
    }
}

void DeviceLogStore::waitForWrites()
{
    if (m_writer) {
        m_writer->waitIdle();
        collectWritten();
    }
}

void DeviceLogStore::stopWriter()
{
    m_writer.reset();
}

// Succeeds only with the full length; otherwise the buffer is left empty. Reading at explicit
// offsets lets several search threads share one descriptor, each with its own buffer.
bool DeviceLogStore::readSpilled(std::uint64_t offset, std::size_t length, QByteArray& buffer) const
{
    buffer.resize(qsizetype(length));
    const int fd = m_spillFile ? m_spillFile->handle() : -1;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer.data() + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            qCWarning(lcDeviceLog, "older device log entries could not be read back: %s", std::strerror(errno));
            buffer.clear();
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Chunks count with their full capacity, queued ones included. The map's share is an estimate of
// two pointers of overhead per long record, and the read buffer is not counted.
std::size_t DeviceLogStore::memoryUsage() const
{
    collectWritten();
    std::size_t bytes = m_lengths.memoryUsage() + m_groupStarts.memoryUsage()
        + m_longLengths.size() * (sizeof(std::int64_t) + sizeof(std::uint64_t) + 2 * sizeof(void*));
    for (const Chunk& chunk : m_chunks) {
        bytes += chunk.capacity;
    }
    return bytes;
}
