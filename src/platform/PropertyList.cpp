// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// Converts property lists between bytes or files and Qt values, with libplist doing the parsing
// and serialising. On the way in, bytes pass a size cap, then a depth count for XML or a walk of
// the object graph for the binary form, before libplist sees them; toVariant then copies its tree
// into Qt values. On the way out, fromVariant builds a tree that is serialised to XML or binary.
// Both conversions recurse, so nesting is bounded before a read is converted and during the build
// of a write. A failed read gives an invalid or empty value, a failed write empty bytes or false.
constexpr qint64 kAppleEpoch = 978307200; // 2001-01-01T00:00:00Z in Unix time
const QByteArray kBinaryHead = QByteArrayLiteral("bplist00");
const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// Frees a whole libplist tree from its root. Only a root may be held in a PlistPtr: child nodes
// belong to their container, and wrapping one would free it twice.
struct PlistFree
{
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Stores the reason when the caller asked for one and returns false, so that a check can report
// and leave in one statement. A null error pointer is allowed.
bool fail(QString* error, const QString& why)
{
    if (error) {
        *error = why;
    }
    return false;
}

/**
 * Nesting depth of the XML elements, read the way libplist reads them or deeper: a tag ends
 * at its first ">", comments and CDATA sections are skipped. Quotes may only appear in the
 * root element's attributes, so that no quoted ">" or "/" can hide an element from this count.
 */
bool checkXmlDepth(const QByteArray& xml, QString* error)
{
    const char* p = xml.constData();
    const char* end = p + xml.size();
    int depth = 0;
    bool sawElement = false;
    auto find = [&](const char* from, const char* what) -> const char* {
        const qsizetype at = xml.indexOf(what, from - xml.constData());
        return at < 0 ? nullptr : xml.constData() + at;
    };
    while (p < end) {
        const char* open = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!open) {
            break;
        }
        const qsizetype rest = end - open;
        if (rest >= 4 && std::memcmp(open, "<!--", 4) == 0) {
            // The search starts behind the opening marker, so the dashes of "<!-->" cannot serve
            // as the end of the same comment.
            const char* close = find(open + 4, "-->");
            if (!close) {
                return fail(error, QStringLiteral("unterminated comment"));
            }
            p = close + 3;
            continue;
        }
        if (rest >= 9 && std::memcmp(open, "<![CDATA[", 9) == 0) {
            const char* close = find(open + 9, "]]>");
            if (!close) {
                return fail(error, QStringLiteral("unterminated CDATA section"));
            }
            p = close + 3;
            continue;
        }
        const char* close = static_cast<const char*>(std::memchr(open, '>', size_t(end - open)));
        if (!close) {
            return fail(error, QStringLiteral("unterminated tag"));
        }
        p = close + 1;
        // Declarations such as the XML header and the DOCTYPE open no element, so they leave the
        // depth and sawElement as they are.
        if (rest >= 2 && (open[1] == '?' || open[1] == '!')) {
            continue;
        }
        if (rest >= 2 && open[1] == '/') {
            --depth;
            continue;
        }
        const QByteArray tag(open + 1, close - open - 1);
        if (sawElement && (tag.contains('"') || tag.contains('\''))) {
            return fail(error, QStringLiteral("unexpected attributes in a property list"));
        }
        sawElement = true;
        // A self-closing tag such as "<dict/>" has no closing tag to lower the depth again, so it
        // must not raise it.
        if (tag.trimmed().endsWith('/')) {
            continue;
        }
        // Leaf elements count too: plist, array and string reach 3, which passes when maxDepth is
        // 2. That agrees with BinaryCheck, where the same array is at depth 1 and its string at
        // depth 2.
        if (++depth > PropertyList::maxDepth + 1) { // + 1 for the <plist> element itself
            return fail(error, QStringLiteral("nesting deeper than %1").arg(PropertyList::maxDepth));
        }
    }
    return true;
}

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
        // The smallest size that holds the 8-byte header and the 32-byte trailer. Without this
        // test the trailer pointer below could lie before the start of the data.
        if (m_size < 8 + 32) {
            return fail(error, QStringLiteral("binary property list too short"));
        }
        // The trailer gives the width of a table offset (byte 6), the width of an object reference
        // (byte 7), then three big-endian 64-bit numbers: object count, root object and start of
        // the offset table.
        const uchar* trailer = m_data + m_size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_objectCount = readUInt(trailer + 8, 8);
        const quint64 root = readUInt(trailer + 16, 8);
        m_tableOffset = readUInt(trailer + 24, 8);
        // The order matters: the widths are checked before one is a divisor, and the table start
        // before it is subtracted. Dividing the space, rather than multiplying the count, avoids a
        // 64-bit overflow. With 100 bytes, a table at 60 and 1-byte offsets, (100 - 32 - 60) / 1
        // allows at most 8 objects.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || m_objectCount == 0
            || root >= m_objectCount || m_tableOffset >= m_size - 32
            || m_objectCount > (m_size - 32 - m_tableOffset) / m_offsetSize) {
            return fail(error, QStringLiteral("malformed binary property list"));
        }
        m_seen.prepare(m_objectCount);
        qint64 nodes = 0;
        int height = 0;
        if (!visit(root, 1, &nodes, &height)) {
            return fail(error, m_why);
        }
        return true;
    }

private:
    // What a finished visit learned about one object, so that a shared object is walked once
    // however often it is referenced. While done is false the object is still on the current path,
    // and its nodes and height mean nothing yet.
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
            // Above the limit both vectors stay empty, and an empty m_met is what sends find and
            // insert to the hash. The object count is known to be nonzero here, so a small list
            // cannot be mistaken for a large one.
            if (objectCount <= kFlatObjects) {
                m_flat.resize(size_t(objectCount));
                m_met.assign(size_t(objectCount), false);
            }
        }
        // The result is null for an object not met yet. It points into the table and may dangle
        // after the next insert into the hash, so it must be read before that.
        Seen* find(quint64 object)
        {
            if (!m_met.empty()) {
                return m_met[size_t(object)] ? &m_flat[size_t(object)] : nullptr;
            }
            const auto it = m_hash.find(object);
            return it == m_hash.end() ? nullptr : &*it;
        }
        Seen* end() const { return nullptr; }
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
        std::vector<bool> m_met;
        QHash<quint64, Seen> m_hash;
    };

    // Reads a big-endian number of size bytes, at most 8 to fit the result: 0x01 0x02 gives 258.
    // The caller must have checked that the bytes lie inside the data.
    static quint64 readUInt(const uchar* p, int size)
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i) {
            value = (value << 8) | p[i];
        }
        return value;
    }

    // Keeps the reason while the recursion unwinds; run hands it to the caller's error string at
    // the end.
    bool bad(const QString& why)
    {
        m_why = why;
        return false;
    }

    /** Whether @p object is a string without NUL characters: libplist asserts on any other key. */
    bool isKeyString(quint64 object) const
    {
        // The object number must already be below m_objectCount, or this would read past the
        // offset table.
        const quint64 offset = readUInt(m_data + m_tableOffset + object * m_offsetSize, m_offsetSize);
        if (offset < 8 || offset >= m_tableOffset) {
            return false;
        }
        const int type = m_data[offset] >> 4;
        if (type != 0x5 && type != 0x6) { // ASCII or UTF-16 string
            return false;
        }
        quint64 count = m_data[offset] & 0x0F;
        quint64 at = offset + 1;
        // A low nibble of 15 means that the length did not fit there and follows as an integer
        // object: a marker with high nibble 1, whose low nibble is the power of two of its byte
        // width. The bytes 0x5F 0x10 0x14 thus start an ASCII string of 20 characters.
        if (count == 0x0F) {
            if (at >= m_tableOffset || (m_data[at] >> 4) != 0x1) {
                return false;
            }
            const int size = 1 << (m_data[at] & 0x0F);
            if (size > 8 || at + 1 + quint64(size) > m_tableOffset) {
                return false;
            }
            count = readUInt(m_data + at + 1, size);
            at += 1 + quint64(size);
        }
        const quint64 unit = type == 0x6 ? 2 : 1;
        // The count is in characters, and a UTF-16 character unit takes two bytes. Dividing the
        // space left before the offset table keeps a huge count from overflowing a product.
        if (count > (m_tableOffset - at) / unit) {
            return false;
        }
        for (quint64 i = 0; i < count; ++i) {
            // In UTF-16 only a unit with both bytes zero is a NUL: "A" is stored as 0x00 0x41 and
            // passes, although its first byte is zero.
            if (m_data[at + i * unit] == 0 && (unit == 1 || m_data[at + i * unit + 1] == 0)) {
                return false;
            }
        }
        return true;
    }

    // Walks depth first from an object number below m_objectCount and returns the size and height
    // of the subtree as it looks with shared objects written out at each reference. An array of
    // ten references to one array of ten strings counts 1 + 10 * 11 = 111 nodes, though few
    // objects are stored. Both outputs are set only on success.
    bool visit(quint64 object, int depth, qint64* nodes, int* height)
    {
        if (depth > PropertyList::maxDepth) {
            return bad(QStringLiteral("nesting deeper than %1").arg(PropertyList::maxDepth));
        }
        auto seen = m_seen.find(object);
        if (seen != m_seen.end()) {
            if (!seen->done) {
                return bad(QStringLiteral("reference cycle"));
            }
            // A finished object may turn up again deeper than at its first visit, so its height is
            // added to the present depth. Height 3 met at depth 5 reaches level 7; the 1 is taken
            // off because the object itself is part of its height.
            if (depth + seen->height - 1 > PropertyList::maxDepth) {
                return bad(QStringLiteral("nesting deeper than %1").arg(PropertyList::maxDepth));
            }
            *nodes = seen->nodes;
            *height = seen->height;
            return true;
        }
        const quint64 offset = readUInt(m_data + m_tableOffset + object * m_offsetSize, m_offsetSize);
        // Objects lie between the 8-byte header and the offset table, so an offset outside that
        // range cannot be one.
        if (offset < 8 || offset >= m_tableOffset) {
            return bad(QStringLiteral("malformed binary property list"));
        }
        const uchar marker = m_data[offset];
        const int type = marker >> 4;
        // Only arrays (0xA), sets (0xC) and dictionaries (0xD) hold references. Anything else is a
        // leaf of one node, and its contents are not examined here.
        if (type != 0xA && type != 0xC && type != 0xD) {
            m_seen.insert(object, Seen { 1, 1, true });
            *nodes = 1;
            *height = 1;
            return true;
        }
        quint64 count = marker & 0x0F;
        quint64 at = offset + 1;
        if (count == 0x0F) {
            if (at >= m_tableOffset || (m_data[at] >> 4) != 0x1) {
                return bad(QStringLiteral("malformed binary property list"));
            }
            const int size = 1 << (m_data[at] & 0x0F);
            if (size > 8 || at + 1 + quint64(size) > m_tableOffset) {
                return bad(QStringLiteral("malformed binary property list"));
            }
            count = readUInt(m_data + at + 1, size);
            at += 1 + quint64(size);
        }
        const quint64 refs = type == 0xD ? count * 2 : count;
        // A dictionary of 3 entries stores 3 key references, then 3 value references; at 2 bytes
        // each they need 12 bytes. Testing count against the file size first rules out a doubled
        // count that wrapped around to a small number.
        if (count > m_size || refs > (m_tableOffset - at) / m_refSize) {
            return bad(QStringLiteral("malformed binary property list"));
        }
        // Entered as unfinished before the children are visited: a child that leads back here
        // finds done false and reports a cycle instead of recursing without end.
        m_seen.insert(object, Seen {});
        qint64 total = 1;
        int deepest = 0;
        for (quint64 i = 0; i < refs; ++i) {
            const quint64 child = readUInt(m_data + at + i * m_refSize, m_refSize);
            if (child >= m_objectCount) {
                return bad(QStringLiteral("malformed binary property list"));
            }
            // The first half of a dictionary's references are its keys. libplist takes any
            // object there and then fails an assertion on reading a key that is no plain string.
            if (type == 0xD && i < count && !isKeyString(child)) {
                return bad(QStringLiteral("dictionary key that is not a string"));
            }
            qint64 childNodes = 0;
            int childHeight = 0;
            if (!visit(child, depth + 1, &childNodes, &childHeight)) {
                return false;
            }
            total += childNodes;
            deepest = qMax(deepest, childHeight);
            // Tested after each child rather than after the loop. Every child's own total is
            // already within the limit, so the sum cannot overflow, and nested sharing that
            // multiplies the count stops early.
            if (total > PropertyList::maxNodes) {
                return bad(QStringLiteral("more than %1 nodes").arg(PropertyList::maxNodes));
            }
        }
        // Replaces the unfinished entry. From here on, further references to this object reuse the
        // totals instead of walking it again.
        m_seen.insert(object, Seen { total, deepest + 1, true });
        *nodes = total;
        *height = deepest + 1;
        return true;
    }

    const uchar* m_data;
    quint64 m_size;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_tableOffset = 0;
    SeenTable m_seen;
    QString m_why;
};

/** Calls @p visit with the name and value of every entry of the dictionary @p node, in order. */
template <typename Visit>
void forEachEntry(plist_t node, Visit visit)
{
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        // A null value marks the end of the dictionary. The key is a copy that belongs to the
        // caller and is freed on both ways out, while the value still belongs to the tree and must
        // not be freed.
        if (!value) {
            std::free(key);
            break;
        }
        const QString name = QString::fromUtf8(key);
        std::free(key);
        visit(name, value);
    }
    std::free(it);
}

// Copies a node and everything below it, so the result outlives the tree. It has no depth limit of
// its own and relies on parse having refused deeper input.
QVariant toVariant(plist_t node, int options)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The cast back to a signed number restores negative values that fromVariant stored as
        // unsigned: -1 is written as 18446744073709551615 and read here as -1 again.
        return qint64(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        // The pointer leads into the node's own storage, so the text is copied and not freed. The
        // data case below works alike.
        const char* text = plist_get_string_ptr(node, &length);
        return QString::fromUtf8(text, qsizetype(length));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return QByteArray(bytes, qsizetype(length));
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // libplist counts seconds from 2001, so the epoch is added to reach Unix time. With sec -1
        // and usec 500000 this gives 978307199500 ms, half a second before 2001. Precision below a
        // millisecond is dropped.
        return QDateTime::fromMSecsSinceEpoch((kAppleEpoch + sec) * 1000 + usec / 1000, QTimeZone::utc());
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return quint64(value);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        list.reserve(qsizetype(size));
        for (uint32_t i = 0; i < size; ++i) {
            list << toVariant(plist_array_get_item(node, i), options);
        }
        return list;
    }
    case PLIST_DICT: {
        PlistDictionary ordered;
        QVariantMap map;
        forEachEntry(node, [&](const QString& name, plist_t value) {
            // PlistDictionary keeps the order of the file, while QVariantMap sorts by key. The
            // options go down with each call, so nested dictionaries follow the same choice.
            if (options & PropertyList::KeepKeyOrder) {
                ordered.insert(name, toVariant(value, options));
            } else {
                map.insert(name, toVariant(value, options));
            }
        });
        if (options & PropertyList::KeepKeyOrder) {
            return QVariant::fromValue(ordered);
        }
        return map;
    }
    case PLIST_NONE:
        break;
    }
    // Node types without a case of their own end here too, as an invalid QVariant.
    return {};
}

/** The entries of the dictionary @p node named in @p keys (a later duplicate key wins, as in a full conversion). */
QVariantMap dictionaryEntries(plist_t node, const QStringList& keys)
{
    QVariantMap map;
    forEachEntry(node, [&](const QString& name, plist_t value) {
        // The name is tested before the conversion, so large values under other keys cost nothing
        // to convert. Requested keys that the file lacks are simply absent from the result.
        if (keys.contains(name)) {
            map.insert(name, toVariant(value, PropertyList::NoOptions));
        }
    });
    return map;
}

// Builds a new tree that the caller must free, or returns null when any part cannot be
// represented. One unsupported value deep inside therefore rejects the whole value instead of
// leaving a gap. The root has depth 1, as in BinaryCheck.
plist_t fromVariant(const QVariant& value, int depth)
{
    if (depth > PropertyList::maxDepth) {
        return nullptr;
    }
    // Tested ahead of the switch because the type id of PlistDictionary is assigned at run time
    // and cannot be a case label.
    if (value.userType() == qMetaTypeId<PlistDictionary>()) {
        plist_t dict = plist_new_dict();
        const PlistDictionary ordered = value.value<PlistDictionary>();
        for (const auto& [key, item] : ordered.entries()) {
            plist_t child = fromVariant(item, depth + 1);
            if (!child) {
                // Children already added belong to the container, so freeing it frees them as
                // well. The map and list branches clean up in the same way.
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, key.toUtf8().constData(), child);
        }
        return dict;
    }
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        plist_t dict = plist_new_dict();
        // A hash is turned into a map first, so its entries are written in key order rather than
        // in the hash's arbitrary order.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = fromVariant(it.value(), depth + 1);
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            plist_t child = fromVariant(item, depth + 1);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime time = value.toDateTime();
        if (!time.isValid()) {
            return nullptr;
        }
        const qint64 ms = time.toMSecsSinceEpoch() - kAppleEpoch * 1000;
        // Rounding down keeps the microseconds from going negative for dates before 2001. At -500
        // ms, floor gives -1 s and the rest is (-500 + 1000) * 1000 = 500000 microseconds;
        // truncation would give 0 s and -500000.
        const qint64 sec = qint64(std::floor(double(ms) / 1000.0));
        return plist_new_date(int32_t(sec), int32_t((ms - sec * 1000) * 1000));
    }
    default:
        return nullptr;
    }
}
} // namespace

QStringList PlistDictionary::keys() const
{
    QStringList list;
    list.reserve(m_entries.size());
    for (const auto& entry : m_entries) {
        list << entry.first;
    }
    return list;
}

bool PlistDictionary::contains(const QString& key) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [&key](const auto& entry) { return entry.first == key; });
}

QVariant PlistDictionary::value(const QString& key) const
{
    for (const auto& entry : m_entries) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    return {};
}

// Replaces the value of an existing key in its old position and appends a new key at the end. Keys
// thus stay unique, and a duplicate read from a file keeps the first position with the last value.
// The search is linear, as in the other lookups.
void PlistDictionary::insert(const QString& key, const QVariant& value)
{
    for (auto& entry : m_entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    m_entries.append({ key, value });
}

void PlistDictionary::remove(const QString& key)
{
    m_entries.removeIf([&key](const auto& entry) { return entry.first == key; });
}

QVariantMap PlistDictionary::toMap() const
{
    // Nested ordered dictionaries become plain maps, also inside lists of any depth. It is a
    // std::function because a lambda stored in an auto variable could not call itself by name.
    std::function<QVariant(const QVariant&)> plain = [&plain](const QVariant& value) -> QVariant {
        if (value.userType() == qMetaTypeId<PlistDictionary>()) {
            return value.value<PlistDictionary>().toMap();
        }
        if (value.typeId() == QMetaType::QVariantList) {
            QVariantList list;
            for (const QVariant& item : value.toList()) {
                list << plain(item);
            }
            return list;
        }
        return value;
    };
    QVariantMap map;
    for (const auto& entry : m_entries) {
        map.insert(entry.first, plain(entry.second));
    }
    return map;
}

namespace {
/** libplist's tree of @p input once the guards let it through; null (with the reason in @p error) otherwise. */
PlistPtr parse(const QByteArray& input, QString* error)
{
    // Comes first, so that oversized input is neither scanned nor copied.
    if (input.size() > PropertyList::maxBytes) {
        fail(error, QStringLiteral("property list larger than %1 bytes").arg(PropertyList::maxBytes));
        return {};
    }
    plist_t root = nullptr;
    if (input.startsWith(kBinaryHead)) {
        if (!BinaryCheck(input).run(error)) {
            return {};
        }
        plist_from_bin(input.constData(), uint32_t(input.size()), &root);
    } else {
        // The byte order mark is cut off so that the depth count and libplist start at the same
        // first character. Input that is not binary always takes this path: text without any "<"
        // passes the depth count and is then refused for having no root.
        const QByteArray xml = input.startsWith(kUtf8Bom) ? input.mid(kUtf8Bom.size()) : input;
        if (!checkXmlDepth(xml, error)) {
            return {};
        }
        plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    }
    if (!root) {
        fail(error, QStringLiteral("not a property list"));
    }
    return PlistPtr(root);
}

/**
 * The bytes of the file at @p path, or nullopt when it is missing, unreadable or larger than
 * the cap; @p missing tells whether no entry of that name exists.
 */
std::optional<QByteArray> fileBytes(const QString& path, QString* error, bool* missing = nullptr)
{
    // Plain POSIX calls: a QFile costs more than reading a small Info.plist does.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // Read straight after the open, before another call can change errno. ENOTDIR counts as
    // missing as well: a parent in the path is a file, so no such entry can exist. A file without
    // read permission is not missing.
    if (missing) {
        *missing = fd < 0 && (errno == ENOENT || errno == ENOTDIR);
    }
    if (fd < 0) {
        fail(error, QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(errno)));
        return std::nullopt;
    }
    // Closes the descriptor on each of the many ways out below.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        fail(error, QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(errno)));
        return std::nullopt;
    }
    // Opening a folder for reading succeeds on POSIX systems, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) {
        fail(error, QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(EISDIR)));
        return std::nullopt;
    }
    if (info.st_size > PropertyList::maxBytes) {
        fail(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(PropertyList::maxBytes));
        return std::nullopt;
    }
    // Sized by the file rather than by the cap, and read on until the end (or one byte past the
    // cap) in case the file grows meanwhile: a small file costs a small buffer.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    // The spare byte lets an unchanged file finish without growing the buffer: 100 bytes fill 100
    // of 101, and the next read returns 0 and ends the loop.
    qsizetype filled = 0;
    for (;;) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail(error, QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(errno)));
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += qsizetype(got);
        if (filled < bytes.size()) {
            continue;
        }
        // Leaves with one byte more than the cap, which is enough for parse to refuse the result
        // as too large.
        if (filled > PropertyList::maxBytes) {
            break;
        }
        // The buffer is full and filled is at most the cap here, so the new size is always larger
        // and the next read never asks for 0 bytes, which would look like the end of the file.
        bytes.resize(qsizetype(qMin(qint64(filled) * 2, PropertyList::maxBytes + 1)));
    }
    bytes.truncate(filled);
    return bytes;
}
} // namespace

QVariant PropertyList::read(const QByteArray& input, int options, QString* error)
{
    const PlistPtr root = parse(input, error);
    return root ? toVariant(static_cast<plist_t>(root.get()), options) : QVariant();
}

QVariant PropertyList::readFile(const QString& path, int options, QString* error)
{
    const std::optional<QByteArray> bytes = fileBytes(path, error);
    return bytes ? read(*bytes, options, error) : QVariant();
}

// Gives an empty map for a file that is absent, unreadable or malformed, or whose root is not a
// dictionary; missing singles out the first case. An empty key list asks for all entries, not for
// none.
QVariantMap PropertyList::readDictionaryFile(const QString& path, const QStringList& keys, bool* missing)
{
    const std::optional<QByteArray> bytes = fileBytes(path, nullptr, missing);
    if (!bytes) {
        return {};
    }
    const PlistPtr root = parse(*bytes, nullptr);
    const auto node = static_cast<plist_t>(root.get());
    if (!root || plist_get_node_type(node) != PLIST_DICT) {
        return {};
    }
    return keys.isEmpty() ? toVariant(node, NoOptions).toMap() : dictionaryEntries(node, keys);
}

QByteArray PropertyList::writeXml(const QVariant& value)
{
    PlistPtr root(fromVariant(value, 1));
    if (!root) {
        return {};
    }
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &text, &length);
    // The text is copied before libplist's buffer is released, and that buffer must go back
    // through libplist's own free function. writeBinary follows the same steps.
    const QByteArray xml(text, qsizetype(length));
    plist_to_xml_free(text);
    return xml;
}

QByteArray PropertyList::writeBinary(const QVariant& value)
{
    PlistPtr root(fromVariant(value, 1));
    if (!root) {
        return {};
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(root.get()), &bytes, &length);
    const QByteArray binary(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return binary;
}

bool PropertyList::writeXmlFile(const QString& path, const QVariant& value, QString* error)
{
    const QByteArray xml = writeXml(value);
    // Empty bytes are how writeXml reports a value it cannot represent. Leaving before the file is
    // opened keeps an existing one unchanged.
    if (xml.isEmpty()) {
        return fail(error, QStringLiteral("the value cannot be written as a property list"));
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place of the target only on commit. If a
    // step fails, the later ones are skipped and the old contents remain.
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.commit()) {
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    return true;
}
