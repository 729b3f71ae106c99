// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

/**
 * @brief Builds the QVariant tree of a property list from a stream of parse events, with an
 * explicit stack rather than recursion, and enforces the limits while it builds: nesting
 * depth, node count (keys included). Both readers, XML and binary, feed it.
 */
class PropertyListTree final
{
public:
    /** @p options as PropertyList::read takes them; with @p rootKeys the root dictionary keeps only those keys. */
    explicit PropertyListTree(int options, const QStringList& rootKeys = {});

    bool beginArray();
    bool beginDictionary();
    bool key(const QString& name);
    bool value(const QVariant& scalar);
    /** Closes the innermost array or dictionary. */
    bool end();

    /** Whether one complete root value has been read. */
    bool complete() const { return m_done; }
    QVariant take();
    QString error() const { return m_error; }

private:
    struct Frame
    {
        bool dictionary = false;
        bool discard = false; ///< a value of the root dictionary that nobody asked for: checked, not kept
        bool haveKey = false;
        QString key;
        QVariantList list;
        QVariantMap map;
        QVariant ordered; ///< PlistDictionary when the key order is kept
    };

    bool fail(const QString& why);
    bool count();
    bool begin(bool dictionary);
    bool place(QVariant item);
    bool discardingChild() const;

    int m_options;
    QStringList m_rootKeys;
    std::vector<Frame> m_stack;
    qint64 m_nodes = 0;
    bool m_done = false;
    QVariant m_root;
    QString m_error;
};
