// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/PropertyListBinary.h"

#include "formats/PropertyList.h"
#include "formats/PropertyListTree.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {
// Reads a binary property list in two passes over the same bytes. BinaryCheck follows the
// references from the root and records a node count and height for each object it meets, so shared
// objects are walked once but counted at every use. BinaryReader then parses the trailer again and
// feeds the objects to a PropertyListTree, expanding every reference. The reader takes object
// offsets, references and container lengths as already checked, so the check has to succeed first.
// Apart from key strings, the contents of scalars are looked at only in the second pass.
constexpr qint64 kAppleEpoch = 978307200; // 2001-01-01T00:00:00Z in Unix time

bool fail(QString* error, const QString& why)
{
    if (error) {
        *error = why;
    }
    return false;
}

/** The unsigned big-endian number of @p size bytes at @p p, as the format writes every number. */
quint64 bigEndian(const uchar* p, int size)
{
    // Starts at zero and shifts each byte in, so short numbers are zero-extended: the bytes 01 02
    // give 258. Eight bytes are the most the result can hold.
    quint64 value = 0;
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

/** The trailer of a binary property list: how its numbers are sized and where its offset table is. */
struct Trailer
{
    // Bytes per entry of the offset table.
    int offsetSize = 0;
    // Bytes per object reference inside arrays and dictionaries.
    int refSize = 0;
    quint64 objectCount = 0;
    // An object number, that is an index into the offset table, not a byte position.
    quint64 root = 0;
    // Byte position of the offset table. It also serves as the end of the area in which objects
    // may lie.
    quint64 tableOffset = 0;

    Trailer() = default;
    /** Read from the last 32 of @p size bytes at @p data (at least 40 of them). */
    Trailer(const uchar* data, quint64 size)
    {
        const uchar* trailer = data + size - 32;
        offsetSize = trailer[6];
        refSize = trailer[7];
        objectCount = bigEndian(trailer + 8, 8);
        root = bigEndian(trailer + 16, 8);
        tableOffset = bigEndian(trailer + 24, 8);
    }
};

/** Walks a binary property list's object graph: nesting depth, expanded node count and cycles. */
class BinaryCheck
{
public:
    explicit BinaryCheck(const QByteArray& data)
        : m_data(reinterpret_cast<const uchar*>(data.constData()))
        , m_size(quint64(data.size()))
    {
    }

    bool run(QString* error)
    {
        // Eight bytes of header and 32 of trailer. This comes before the trailer is read because
        // its position, size - 32, would wrap on a shorter input.
        if (m_size < 8 + 32) {
            return fail(error, QStringLiteral("binary property list too short"));
        }
        m_trailer = Trailer(m_data, m_size);
        const quint64 root = m_trailer.root;
        // The order of the tests matters: offsetSize is known to be non-zero before it divides,
        // and tableOffset to be below m_size - 32 before it is subtracted. Dividing the space
        // avoids overflow in objectCount * offsetSize. With 100 bytes, a table at 60 and one-byte
        // offsets, at most 100 - 32 - 60 = 8 objects are accepted.
        if (m_trailer.offsetSize < 1 || m_trailer.offsetSize > 8 || m_trailer.refSize < 1 || m_trailer.refSize > 8
            || m_trailer.objectCount == 0 || root >= m_trailer.objectCount || m_trailer.tableOffset >= m_size - 32
            || m_trailer.objectCount > (m_size - 32 - m_trailer.tableOffset) / m_trailer.offsetSize) {
            return fail(error, QStringLiteral("malformed binary property list"));
        }
        // Sized only now that objectCount is known to fit in the file.
        m_seen.prepare(m_trailer.objectCount);
        qint64 nodes = 0;
        int height = 0;
        if (!visit(root, 1, &nodes, &height)) {
            return fail(error, m_why);
        }
        return true;
    }

private:
    // What visit() knows of an object: the nodes in its expansion and the levels it spans, itself
    // included in both. While done is false, the object is still being walked further up the call
    // chain.
    struct Seen
    {
        qint64 nodes = 0;
        int height = 0;
        bool done = false;
    };

    /** The objects met so far, by number: a flat table for the object counts of ordinary files, a hash beyond. */
    class SeenTable
    {
    public:
        void prepare(quint64 objectCount)
        {
            // The root test has already ruled out a count of zero, so m_met is non-empty exactly
            // when the flat table is in use. The other methods choose their storage by that.
            if (objectCount <= kFlatObjects) {
                m_flat.resize(size_t(objectCount));
                m_met.assign(size_t(objectCount), false);
            }
        }
        // The pointer is good only until the next insert(), which may move the hash's entries;
        // visit() finishes with it before inserting.
        Seen* find(quint64 object)
        {
            if (!m_met.empty()) {
                return m_met[size_t(object)] ? &m_flat[size_t(object)] : nullptr;
            }
            const auto it = m_hash.find(object);
            return it == m_hash.end() ? nullptr : &*it;
        }
        Seen* end() const { return nullptr; }
        // Replaces an earlier entry: a container is stored once as unfinished and again with its
        // totals.
        void insert(quint64 object, const Seen& seen)
        {
            if (!m_met.empty()) {
                m_flat[size_t(object)] = seen;
                m_met[size_t(object)] = true;
            } else {
                m_hash.insert(object, seen);
            }
        }

    private:
        static constexpr quint64 kFlatObjects = 4096;
        std::vector<Seen> m_flat;
        // Kept apart from m_flat because a default Seen already has a meaning, a walk in progress,
        // and cannot stand for an object not yet met.
        std::vector<bool> m_met;
        QHash<quint64, Seen> m_hash;
    };

    // Keeps the reason for run() to report and returns false, so that the recursion can unwind
    // with a plain return.
    bool bad(const QString& why)
    {
        m_why = why;
        return false;
    }

    /** Whether @p object is a string without NUL characters, the only dictionary key the format's readers agree on. */
    bool isKeyString(quint64 object) const
    {
        // The caller must have tested object against objectCount. Entry 3 of a table at 60 with
        // two-byte offsets is read from bytes 66 and 67.
        const quint64 offset
            = bigEndian(m_data + m_trailer.tableOffset + object * m_trailer.offsetSize, m_trailer.offsetSize);
        if (offset < 8 || offset >= m_trailer.tableOffset) {
            return false;
        }
        const int type = m_data[offset] >> 4;
        if (type != 0x5 && type != 0x6) { // ASCII or UTF-16 string
            return false;
        }
        quint64 count = m_data[offset] & 0x0F;
        quint64 at = offset + 1;
        // A low nibble of 0xF means that the count follows as an integer object. For the bytes 5F
        // 10 14, the marker 0x10 announces one byte, the count is 0x14 = 20 and the characters
        // start three bytes after the object's offset.
        if (count == 0x0F) {
            if (at >= m_trailer.tableOffset || (m_data[at] >> 4) != 0x1) {
                return false;
            }
            const int size = 1 << (m_data[at] & 0x0F);
            if (size > 8 || at + 1 + quint64(size) > m_trailer.tableOffset) {
                return false;
            }
            count = bigEndian(m_data + at + 1, size);
            at += 1 + quint64(size);
        }
        const quint64 unit = type == 0x6 ? 2 : 1;
        if (count > (m_trailer.tableOffset - at) / unit) {
            return false;
        }
        for (quint64 i = 0; i < count; ++i) {
            // A UTF-16 unit is NUL only when both of its bytes are zero; 00 41 is an ordinary
            // letter.
            if (m_data[at + i * unit] == 0 && (unit == 1 || m_data[at + i * unit + 1] == 0)) {
                return false;
            }
        }
        return true;
    }

    // Works out the expanded node count and height of an object from those of its children, and
    // sets both only when it returns true. For an array holding the same three-number array twice,
    // the inner one gives 4 nodes and height 2, the outer one 1 + 4 + 4 = 9 nodes and height 3.
    bool visit(quint64 object, int depth, qint64* nodes, int* height)
    {
        if (depth > PropertyList::maxDepth) {
            return bad(QStringLiteral("nesting deeper than %1").arg(PropertyList::maxDepth));
        }
        auto seen = m_seen.find(object);
        if (seen != m_seen.end()) {
            // Met again before its own walk has finished, so the object contains itself.
            if (!seen->done) {
                return bad(QStringLiteral("reference cycle"));
            }
            // A stored height was measured from another place and has to be tested against this
            // depth: height 3 fits at depth 254, where it ends at 256, but not at 255.
            if (depth + seen->height - 1 > PropertyList::maxDepth) {
                return bad(QStringLiteral("nesting deeper than %1").arg(PropertyList::maxDepth));
            }
            *nodes = seen->nodes;
            *height = seen->height;
            return true;
        }
        const quint64 offset
            = bigEndian(m_data + m_trailer.tableOffset + object * m_trailer.offsetSize, m_trailer.offsetSize);
        if (offset < 8 || offset >= m_trailer.tableOffset) {
            return bad(QStringLiteral("malformed binary property list"));
        }
        const uchar marker = m_data[offset];
        const int type = marker >> 4;
        // Only these types hold references. Anything else is one node of height one, and the
        // reader decides later whether its contents are usable.
        if (type != 0xA && type != 0xC && type != 0xD) {
            m_seen.insert(object, Seen { 1, 1, true });
            *nodes = 1;
            *height = 1;
            return true;
        }
        quint64 count = marker & 0x0F;
        quint64 at = offset + 1;
        if (count == 0x0F) {
            if (at >= m_trailer.tableOffset || (m_data[at] >> 4) != 0x1) {
                return bad(QStringLiteral("malformed binary property list"));
            }
            const int size = 1 << (m_data[at] & 0x0F);
            if (size > 8 || at + 1 + quint64(size) > m_trailer.tableOffset) {
                return bad(QStringLiteral("malformed binary property list"));
            }
            count = bigEndian(m_data + at + 1, size);
            at += 1 + quint64(size);
        }
        const quint64 refs = type == 0xD ? count * 2 : count;
        // Doubling a huge count can wrap: 2^63 pairs would give refs = 0 and pass the second test.
        // Comparing count itself with the file size catches that.
        if (count > m_size || refs > (m_trailer.tableOffset - at) / m_trailer.refSize) {
            return bad(QStringLiteral("malformed binary property list"));
        }
        // Stored as unfinished before any child is visited; this is what makes a cycle visible.
        m_seen.insert(object, Seen {});
        qint64 total = 1;
        int deepest = 0;
        for (quint64 i = 0; i < refs; ++i) {
            const quint64 child = bigEndian(m_data + at + i * m_trailer.refSize, m_trailer.refSize);
            if (child >= m_trailer.objectCount) {
                return bad(QStringLiteral("malformed binary property list"));
            }
            // The first half of a dictionary's references are its keys: plain strings only.
            if (type == 0xD && i < count && !isKeyString(child)) {
                return bad(QStringLiteral("dictionary key that is not a string"));
            }
            qint64 childNodes = 0;
            int childHeight = 0;
            if (!visit(child, depth + 1, &childNodes, &childHeight)) {
                return false;
            }
            // Both terms are at most maxNodes at this point, so the sum cannot overflow. Testing
            // after each child also ends the walk as soon as the limit is passed.
            total += childNodes;
            deepest = qMax(deepest, childHeight);
            if (total > PropertyList::maxNodes) {
                return bad(QStringLiteral("more than %1 nodes").arg(PropertyList::maxNodes));
            }
        }
        m_seen.insert(object, Seen { total, deepest + 1, true });
        *nodes = total;
        *height = deepest + 1;
        return true;
    }

    // Points into the caller's QByteArray, which must outlive this object.
    const uchar* m_data;
    quint64 m_size;
    Trailer m_trailer;
    SeenTable m_seen;
    QString m_why;
};

/**
 * Reads the objects of a binary property list that BinaryCheck has passed, into the tree, depth
 * first with a stack of its own: each reference is expanded where it is met, as the check counted it.
 */
class BinaryReader
{
public:
    explicit BinaryReader(const QByteArray& data)
        : m_data(reinterpret_cast<const uchar*>(data.constData()))
        , m_trailer(m_data, quint64(data.size()))
    {
    }

    bool run(PropertyListTree& tree, QString* error)
    {
        struct Frame
        {
            quint64 refs; ///< where the references start
            quint64 count; ///< entries (pairs for a dictionary)
            quint64 next = 0;
            bool dictionary;
        };
        std::vector<Frame> stack;
        // Starts one object: a container gets a frame and is opened in the tree, while a scalar
        // goes to the tree at once and leaves the stack alone. A scalar that cannot be decoded
        // fails the whole read.
        const auto enter = [&](quint64 object) {
            const quint64 offset = objectOffset(object);
            const uchar marker = m_data[offset];
            const int type = marker >> 4;
            if (type == 0xA || type == 0xC || type == 0xD) {
                quint64 at = offset + 1;
                const quint64 count = length(marker, &at);
                stack.push_back({ at, count, 0, type == 0xD });
                return type == 0xD ? tree.beginDictionary() : tree.beginArray();
            }
            const QVariant scalar = scalarAt(offset);
            if (!scalar.isValid()) {
                return fail(error, QStringLiteral("unsupported object in a binary property list"));
            }
            return tree.value(scalar) || fail(error, tree.error());
        };
        bool ok = enter(m_trailer.root);
        // A scalar root pushes no frame, so the loop is skipped and its result is returned
        // directly.
        while (ok && !stack.empty()) {
            Frame& top = stack.back();
            // All entries are done, which is true at once for an empty container. Each frame
            // popped closes the container that was opened with it.
            if (top.next == top.count) {
                stack.pop_back();
                ok = tree.end() || fail(error, tree.error());
                continue;
            }
            // Advanced before enter() is called, because enter() may push a frame and reallocate
            // the stack, leaving top dangling. Nothing may use top after that call.
            const quint64 index = top.next++;
            if (top.dictionary) {
                // Keys and values are two consecutive runs of references. With three pairs, index
                // 1 takes its key from reference 1 and its value from reference 3 + 1 = 4.
                const QVariant key = scalarAt(objectOffset(reference(top.refs, index)));
                ok = tree.key(key.toString()) || fail(error, tree.error());
                if (ok) {
                    ok = enter(reference(top.refs, top.count + index));
                }
            } else {
                ok = enter(reference(top.refs, index));
            }
        }
        return ok;
    }

private:
    quint64 objectOffset(quint64 object) const
    {
        return bigEndian(m_data + m_trailer.tableOffset + object * quint64(m_trailer.offsetSize), m_trailer.offsetSize);
    }

    quint64 reference(quint64 refs, quint64 index) const
    {
        return bigEndian(m_data + refs + index * quint64(m_trailer.refSize), m_trailer.refSize);
    }

    /** The count of an object's marker, read from the integer after it when the marker holds 0xF; @p at moves past it.
     */
    quint64 length(uchar marker, quint64* at) const
    {
        const quint64 count = marker & 0x0F;
        if (count != 0x0F) {
            return count;
        }
        const int size = 1 << (m_data[*at] & 0x0F);
        const quint64 value = bigEndian(m_data + *at + 1, size);
        *at += 1 + quint64(size);
        return value;
    }

    /** Whether @p count units of @p unit bytes fit between @p at and the offset table. */
    bool fits(quint64 at, quint64 count, quint64 unit) const
    {
        // The first test keeps the subtraction from wrapping, and the division avoids an overflow
        // in count * unit.
        return at <= m_trailer.tableOffset && count <= (m_trailer.tableOffset - at) / unit;
    }

    QVariant scalarAt(quint64 offset) const
    {
        const uchar marker = m_data[offset];
        const int type = marker >> 4;
        const int low = marker & 0x0F;
        quint64 at = offset + 1;
        switch (type) {
        case 0x0:
            // 0x08 is false and 0x09 is true; the other markers of this type have no value here
            // and end the read.
            if (marker == 0x08 || marker == 0x09) {
                return marker == 0x09;
            }
            return {};
        case 0x1: { // integers of 1, 2, 4, 8 bytes; 16-byte ones keep their low 8
            const int size = 1 << low;
            if (low > 4 || !fits(at, quint64(size), 1)) {
                return {};
            }
            // A 16-byte integer is read from its ninth byte on. Shorter ones are zero-extended, so
            // a single byte FF gives 255 and only the forms of 8 or 16 bytes can turn out
            // negative.
            return qint64(bigEndian(m_data + at + (size > 8 ? size - 8 : 0), qMin(size, 8)));
        }
        case 0x2: {
            if ((low != 2 && low != 3) || !fits(at, quint64(1) << low, 1)) {
                return {};
            }
            const quint64 bits = bigEndian(m_data + at, 1 << low);
            if (low == 2) {
                float value = 0;
                // Narrowed first so that the copy takes the right four bytes whatever the byte
                // order of the host.
                const auto narrow = quint32(bits);
                std::memcpy(&value, &narrow, sizeof value);
                return double(value);
            }
            double value = 0;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case 0x3: {
            if (marker != 0x33 || !fits(at, 8, 1)) {
                return {};
            }
            const quint64 bits = bigEndian(m_data + at, 8);
            double seconds = 0;
            std::memcpy(&seconds, &bits, sizeof seconds);
            // Converting NaN, an infinity or an out-of-range double to qint64 is undefined, so
            // these are refused first. The bound also leaves ample room for the multiplication by
            // 1000 below.
            if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) {
                return {};
            }
            // Whole seconds and microseconds, as the format's readers hand them over.
            const auto whole = qint64(seconds);
            // Has the same sign as the whole seconds: -1.5 gives whole = -1 and micros = -500000,
            // which together make -1500 ms. Anything finer than a millisecond is cut off.
            const auto micros = qint64((seconds - double(whole)) * 1e6);
            return QDateTime::fromMSecsSinceEpoch((kAppleEpoch + whole) * 1000 + micros / 1000, QTimeZone::utc());
        }
        case 0x4: {
            const quint64 count = length(marker, &at);
            if (!fits(at, count, 1)) {
                return {};
            }
            return QByteArray(reinterpret_cast<const char*>(m_data + at), qsizetype(count));
        }
        case 0x5:
        // Both types count bytes, and ASCII is a subset of UTF-8, so one decoder serves them.
        case 0x7: {
            const quint64 count = length(marker, &at);
            if (!fits(at, count, 1)) {
                return {};
            }
            return QString::fromUtf8(reinterpret_cast<const char*>(m_data + at), qsizetype(count));
        }
        case 0x6: {
            const quint64 count = length(marker, &at);
            // The count is in UTF-16 units, hence two bytes each.
            if (!fits(at, count, 2)) {
                return {};
            }
            QString text(qsizetype(count), Qt::Uninitialized);
            for (quint64 i = 0; i < count; ++i) {
                // Assembled from single bytes, so the result does not depend on the host's byte
                // order. Surrogate pairs are copied as their two units.
                text[qsizetype(i)] = QChar(char16_t(bigEndian(m_data + at + 2 * i, 2)));
            }
            return text;
        }
        case 0x8: {
            // The nibble holds the size less one: marker 0x80 has one byte, 0x83 has four.
            const int size = low + 1;
            if (!fits(at, quint64(size), 1)) {
                return {};
            }
            // Returned unsigned, which lets callers tell a UID from an integer, since those come
            // back as qint64.
            return quint64(bigEndian(m_data + at, size));
        }
        default:
            return {};
        }
    }

    const uchar* m_data;
    Trailer m_trailer;
};
} // namespace

bool PropertyListBinary::read(const QByteArray& bytes, PropertyListTree& tree, QString* error)
{
    // When the check fails, the tree has not been touched. A failure in the reader can leave it
    // partly filled.
    if (!BinaryCheck(bytes).run(error)) {
        return false;
    }
    return BinaryReader(bytes).run(tree, error);
}
