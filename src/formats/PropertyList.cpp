// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/PropertyList.h"

#include "formats/PropertyListBinary.h"
#include "formats/PropertyListFile.h"
#include "formats/PropertyListTree.h"
#include "formats/PropertyListXml.h"

#include <QDateTime>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <plist/plist.h>

namespace {
// Converts property lists between bytes or files and QVariant trees, and implements the
// key-ordered dictionary those trees may contain. Reading looks at the first eight bytes to pick
// the binary or the XML reader, and both fill the same PropertyListTree, whose result is taken
// only on success. Writing goes the other way through fromVariant, which builds a libplist node
// tree that libplist then serialises. Failures come back as an invalid QVariant, an empty map or
// array, or false, with a reason where the caller passed an error string.
constexpr qint64 kAppleEpoch = 978307200; // 2001-01-01T00:00:00Z in Unix time
const QByteArray kBinaryHead = QByteArrayLiteral("bplist00");

struct PlistFree
{
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool fail(QString* error, const QString& why)
{
    if (error) {
        *error = why;
    }
    return false;
}

// Builds the libplist node for a value and, recursively, for what it contains. The caller owns the
// returned node. A null result anywhere below makes the whole conversion fail, so an unsupported
// item is never silently dropped from its container.
plist_t fromVariant(const QVariant& value, int depth)
{
    // Callers pass 1 for the root, so a value at level 256 is still converted and one at level 257
    // is refused. This also bounds the recursion.
    if (depth > PropertyList::maxDepth) {
        return nullptr;
    }
    // Tested ahead of the switch because the id of a custom metatype is not a compile-time
    // constant and cannot be a case label.
    if (value.userType() == qMetaTypeId<PlistDictionary>()) {
        plist_t dict = plist_new_dict();
        const PlistDictionary ordered = value.value<PlistDictionary>();
        for (const auto& [key, item] : ordered.entries()) {
            plist_t child = fromVariant(item, depth + 1);
            if (!child) {
                // Children already set belong to the dictionary, so freeing it releases them as
                // well.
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
        // A hash has no defined order; going through a map gives its keys a sorted, repeatable
        // one.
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
        // Rounds down, not towards zero, so that the microsecond part is never negative: 1.5 s
        // before the epoch is ms = -1500, which gives sec = -2 and (-1500 + 2000) * 1000 = 500000
        // microseconds.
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
    // An absent key and a key stored with an invalid value look the same here; contains() tells
    // them apart.
    return {};
}

void PlistDictionary::insert(const QString& key, const QVariant& value)
{
    // Scanning first keeps each key unique, which value() relies on when it stops at the first
    // hit.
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
    // A std::function held by name, since the lambda has to call itself for lists inside lists.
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
QVariant readTree(const QByteArray& input, int options, const QStringList& rootKeys, QString* error)
{
    // Tested before any parsing; an input of exactly maxBytes is still accepted.
    if (input.size() > PropertyList::maxBytes) {
        fail(error, QStringLiteral("property list larger than %1 bytes").arg(PropertyList::maxBytes));
        return {};
    }
    PropertyListTree tree(options, rootKeys);
    // Whatever lacks the binary header, empty input included, is left to the XML reader to accept
    // or refuse.
    const bool ok = input.startsWith(kBinaryHead) ? PropertyListBinary::read(input, tree, error)
                                                  : PropertyListXml::read(input, tree, error);
    return ok ? tree.take() : QVariant();
}
} // namespace

QVariant PropertyList::read(const QByteArray& input, int options, QString* error)
{
    return readTree(input, options, {}, error);
}

QVariant PropertyList::readFile(const QString& path, int options, QString* error)
{
    const std::optional<QByteArray> bytes = PropertyListFile::bytes(path, error);
    return bytes ? read(*bytes, options, error) : QVariant();
}

QVariantMap PropertyList::readDictionaryFile(const QString& path, const QStringList& keys, bool* missing)
{
    const std::optional<QByteArray> bytes = PropertyListFile::bytes(path, nullptr, missing);
    if (!bytes) {
        return {};
    }
    // NoOptions matters: with KeepKeyOrder the root would be a PlistDictionary and fail the type
    // test below. The parse error is dropped, so a root that is an array gives the same empty map
    // as a damaged file.
    const QVariant root = readTree(*bytes, NoOptions, keys, nullptr);
    return root.typeId() == QMetaType::QVariantMap ? root.toMap() : QVariantMap();
}

QByteArray PropertyList::writeXml(const QVariant& value)
{
    // Owns the node tree, so every return below frees it.
    PlistPtr root(fromVariant(value, 1));
    if (!root) {
        return {};
    }
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &text, &length);
    // Copies the text, because the buffer belongs to libplist and is released on the next line.
    QByteArray xml(text, qsizetype(length));
    plist_to_xml_free(text);
    // libplist writes control characters and other text that XML cannot hold as they are:
    // what this gives must read back.
    if (!read(xml).isValid()) {
        return {};
    }
    return xml;
}

QByteArray PropertyList::writeBinary(const QVariant& value)
{
    // A value that fromVariant refuses gives an empty array, as in writeXml.
    PlistPtr root(fromVariant(value, 1));
    if (!root) {
        return {};
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(root.get()), &bytes, &length);
    QByteArray binary(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return binary;
}

bool PropertyList::writeXmlFile(const QString& path, const QVariant& value, QString* error)
{
    // Converted before the file is opened, so a value that cannot be written leaves an existing
    // file as it was.
    const QByteArray xml = writeXml(value);
    if (xml.isEmpty()) {
        return fail(error, QStringLiteral("the value cannot be written as a property list"));
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(). After a
    // failed open or a short write, commit() is not reached and the old content stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.commit()) {
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    return true;
}
