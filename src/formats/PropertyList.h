// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>

/**
 * @brief A property-list dictionary that keeps the order of its keys.
 *
 * `PropertyList::read` gives one only with `KeepKeyOrder`; writing one puts its keys back
 * in the same order (a QVariantMap is written sorted by key).
 */
class PlistDictionary final
{
public:
    QStringList keys() const;
    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;
    /** Replaces the value in place, or appends the key at the end. */
    void insert(const QString& key, const QVariant& value);
    void remove(const QString& key);
    int size() const { return int(m_entries.size()); }
    /** The same entries as a plain record (nested ordered dictionaries converted too). */
    QVariantMap toMap() const;
    const QList<std::pair<QString, QVariant>>& entries() const { return m_entries; }

    bool operator==(const PlistDictionary& other) const { return m_entries == other.m_entries; }

private:
    QList<std::pair<QString, QVariant>> m_entries;
};
Q_DECLARE_METATYPE(PlistDictionary)

/**
 * @brief Property lists (XML and binary) to and from QVariant trees.
 *
 * Value types: dictionary -> QVariantMap (or PlistDictionary), array -> QVariantList,
 * string -> QString, integer -> qint64 (signed), real -> double, boolean -> bool,
 * date -> QDateTime (UTC), data -> QByteArray, UID -> quint64.
 *
 * The XML form is read by a streaming XML parser (PropertyListXml), the binary form by
 * a reader of our own behind an exact check of its object graph (PropertyListBinary); both build the
 * tree through PropertyListTree, which counts the limits as it builds: more than `maxBytes`,
 * nesting deeper than `maxDepth` or more than `maxNodes` nodes (keys included, shared binary
 * references counted each time they are reached) is refused with the reason.
 */
namespace PropertyList {

constexpr qint64 maxBytes = qint64 { 64 } * 1024 * 1024;
constexpr int maxDepth = 256;
constexpr qint64 maxNodes = 1000000;

enum Option {
    NoOptions = 0,
    KeepKeyOrder = 1, ///< dictionaries come back as PlistDictionary
};

/** The root value of @p bytes, or an invalid QVariant (with the reason in @p error) when they are no readable plist. */
QVariant read(const QByteArray& bytes, int options = NoOptions, QString* error = nullptr);

/** Reads the file at @p path; invalid when it is missing, unreadable, too large or no plist. */
QVariant readFile(const QString& path, int options = NoOptions, QString* error = nullptr);

/**
 * A string-keyed record read from @p path; empty when the file holds none. With @p keys, only
 * the entries so named (the other values are not converted). @p missing tells whether the
 * file was absent, as against present but unreadable or no record.
 */
QVariantMap readDictionaryFile(const QString& path, const QStringList& keys = {}, bool* missing = nullptr);

/** XML form of @p value ("" when it holds a type that a plist cannot, or text that XML cannot carry). */
QByteArray writeXml(const QVariant& value);
QByteArray writeBinary(const QVariant& value);

/** Writes the XML form atomically. */
bool writeXmlFile(const QString& path, const QVariant& value, QString* error = nullptr);

} // namespace PropertyList
