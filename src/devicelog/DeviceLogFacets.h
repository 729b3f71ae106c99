// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/ChunkedVector.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <cstdint>
#include <vector>

/**
 * @brief The process and the level of every entry of a device log window, and how many
 * entries each process and each level has.
 *
 * Both come from the first line of a shaped entry, "HH:MM:SS Device process → <Level>: …":
 * the process is the word before the arrow (a library in parentheses after it, as in
 * "SpringBoard(FrontBoard)", is left out; the device name may hold blanks or be missing),
 * the level is the marker in angle brackets right after the arrow. Entries without either
 * (continuation text, lines of another form) count under kOther, as do names past the limits.
 *
 * Names are kept across clear(), so that their ids, and any selection made by them, stay.
 */
class DeviceLogFacets final
{
public:
    enum Kind { Process, Level };

    static constexpr std::uint16_t kOther = 0;
    // An entry's process and level share two bytes: twelve bits and four.
    static constexpr std::size_t kMaxProcesses = 4095;
    static constexpr std::size_t kMaxLevels = 15;
    static constexpr qsizetype kMaxLevelLength = 24;

    /** The levels every window offers, in this order, before the others as they are seen. */
    static const QList<QByteArray>& standardLevels();

    struct Parsed
    {
        QByteArrayView process;
        QByteArrayView level;
    };
    /** The process and level of a shaped entry (empty views when it has none). */
    static Parsed parse(QByteArrayView entry);

    DeviceLogFacets();

    void append(QByteArrayView entry);
    /** Forgets the entries and their counts; the names stay. */
    void clear();

    std::int64_t count() const { return std::int64_t(m_facetsOf.size()); }
    std::uint16_t processOf(std::int64_t index) const { return m_facetsOf[std::size_t(index)] & kProcessMask; }
    std::uint8_t levelOf(std::int64_t index) const
    {
        return std::uint8_t(m_facetsOf[std::size_t(index)] >> kLevelShift);
    }
    std::uint16_t idOf(Kind kind, std::int64_t index) const
    {
        return kind == Process ? processOf(index) : levelOf(index);
    }

    /** Names by id; id kOther has the empty name. */
    const std::vector<QByteArray>& names(Kind kind) const { return m_names[kind]; }
    /** Entries by id. */
    const std::vector<std::int64_t>& counts(Kind kind) const { return m_counts[kind]; }

    /** The id of @p name, made when it is new (kOther past the limit or for an empty name). */
    std::uint16_t intern(Kind kind, QByteArrayView name);

    std::size_t memoryUsage() const;

private:
    static constexpr std::uint16_t kProcessMask = 0x0fff;
    static constexpr int kLevelShift = 12;

    ChunkedVector<std::uint16_t> m_facetsOf; // by entry: process | level << 12
    std::vector<QByteArray> m_names[2];
    std::vector<std::int64_t> m_counts[2];
    QHash<QByteArray, std::uint16_t> m_ids[2];
};
