// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/PropertyListBinary.h"

#include "formats/PropertyList.h"
#include "formats/PropertyListTree.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>
#include <cstdlib>
#include <memory>
#include <plist/plist.h>
#include <vector>

namespace {
constexpr qint64 kAppleEpoch = 978307200; // 2001-01-01T00:00:00Z in Unix time

bool fail(QString* error, const QString& why)
{
    if (error) {
        *error = why;
    }
    return false;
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
        if (m_size < 8 + 32) {
            return fail(error, QStringLiteral("binary property list too short"));
        }
        const uchar* trailer = m_data + m_size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_objectCount = readUInt(trailer + 8, 8);
        const quint64 root = readUInt(trailer + 16, 8);
        m_tableOffset = readUInt(trailer + 24, 8);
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
            if (objectCount <= kFlatObjects) {
                m_flat.resize(size_t(objectCount));
                m_met.assign(size_t(objectCount), false);
            }
        }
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

    static quint64 readUInt(const uchar* p, int size)
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i) {
            value = (value << 8) | p[i];
        }
        return value;
    }

    bool bad(const QString& why)
    {
        m_why = why;
        return false;
    }

    /** Whether @p object is a string without NUL characters: libplist asserts on any other key. */
    bool isKeyString(quint64 object) const
    {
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
        if (count > (m_tableOffset - at) / unit) {
            return false;
        }
        for (quint64 i = 0; i < count; ++i) {
            if (m_data[at + i * unit] == 0 && (unit == 1 || m_data[at + i * unit + 1] == 0)) {
                return false;
            }
        }
        return true;
    }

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
            if (depth + seen->height - 1 > PropertyList::maxDepth) {
                return bad(QStringLiteral("nesting deeper than %1").arg(PropertyList::maxDepth));
            }
            *nodes = seen->nodes;
            *height = seen->height;
            return true;
        }
        const quint64 offset = readUInt(m_data + m_tableOffset + object * m_offsetSize, m_offsetSize);
        if (offset < 8 || offset >= m_tableOffset) {
            return bad(QStringLiteral("malformed binary property list"));
        }
        const uchar marker = m_data[offset];
        const int type = marker >> 4;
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
        if (count > m_size || refs > (m_tableOffset - at) / m_refSize) {
            return bad(QStringLiteral("malformed binary property list"));
        }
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
            if (total > PropertyList::maxNodes) {
                return bad(QStringLiteral("more than %1 nodes").arg(PropertyList::maxNodes));
            }
        }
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

struct PlistFree
{
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

QVariant scalarValue(plist_t node)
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
        return QDateTime::fromMSecsSinceEpoch((kAppleEpoch + sec) * 1000 + usec / 1000, QTimeZone::utc());
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return quint64(value);
    }
    default:
        return {};
    }
}

/** Feeds libplist's tree to @p tree, depth first, with a stack of its own. */
bool walk(plist_t root, PropertyListTree& tree)
{
    struct Frame
    {
        plist_t node;
        bool dictionary;
        uint32_t index = 0;
        uint32_t size = 0;
        plist_dict_iter iterator = nullptr;
    };
    std::vector<Frame> stack;
    auto enter = [&](plist_t node) {
        const plist_type type = plist_get_node_type(node);
        if (type == PLIST_ARRAY) {
            stack.push_back({ node, false, 0, plist_array_get_size(node) });
            return tree.beginArray();
        }
        if (type == PLIST_DICT) {
            Frame frame { node, true };
            plist_dict_new_iter(node, &frame.iterator);
            stack.push_back(frame);
            return tree.beginDictionary();
        }
        return tree.value(scalarValue(node));
    };
    bool ok = enter(root);
    while (ok && !stack.empty()) {
        Frame& top = stack.back();
        if (!top.dictionary) {
            if (top.index < top.size) {
                plist_t child = plist_array_get_item(top.node, top.index++);
                ok = enter(child);
            } else {
                stack.pop_back();
                ok = tree.end();
            }
            continue;
        }
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(top.node, top.iterator, &key, &value);
        if (!value) {
            std::free(key);
            std::free(top.iterator);
            stack.pop_back();
            ok = tree.end();
            continue;
        }
        ok = tree.key(QString::fromUtf8(key));
        std::free(key);
        if (ok) {
            ok = enter(value);
        }
    }
    for (Frame& frame : stack) {
        std::free(frame.iterator);
    }
    return ok;
}
} // namespace

bool PropertyListBinary::read(const QByteArray& bytes, PropertyListTree& tree, QString* error)
{
    if (!BinaryCheck(bytes).run(error)) {
        return false;
    }
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root) {
        return fail(error, QStringLiteral("not a property list"));
    }
    const PlistPtr owner(root);
    if (!walk(root, tree)) {
        return fail(error, tree.error());
    }
    return true;
}
