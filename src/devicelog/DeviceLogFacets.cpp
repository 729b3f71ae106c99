// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogFacets.h"

#include <cstring>

namespace {
// " → " in UTF-8, as the shaping puts it where the process identifier stood.
constexpr QByteArrayView kArrow = " \xe2\x86\x92 ";

// Tests ASCII digits by value, so the result does not depend on the locale.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Needs a byte after the blank at index 8, so parse() can slice from 9 on. Only the form counts:
// "99:99:99 x" passes too.
bool startsWithTime(QByteArrayView line)
{
    return line.size() > 9 && isDigit(line[0]) && isDigit(line[1]) && line[2] == ':' && isDigit(line[3])
        && isDigit(line[4]) && line[5] == ':' && isDigit(line[6]) && isDigit(line[7]) && line[8] == ' ';
}
} // namespace

const QList<QByteArray>& DeviceLogFacets::standardLevels()
{
    static const QList<QByteArray> levels { "Debug", "Info", "Notice", "Warning", "Error" };
    return levels;
}

DeviceLogFacets::Parsed DeviceLogFacets::parse(QByteArrayView entry)
{
    const auto* newline = static_cast<const char*>(std::memchr(entry.data(), '\n', std::size_t(entry.size())));
    const QByteArrayView line = newline ? entry.first(newline - entry.data()) : entry;
    if (!startsWithTime(line)) {
        return {};
    }
    const qsizetype arrow = line.indexOf(kArrow);
    // Covers a missing arrow (-1) and one that starts at index 8 by taking the blank after the
    // time as its own; the slice below would then get a negative length.
    if (arrow < 9) {
        return {};
    }
    Parsed parsed;
    QByteArrayView head = line.sliced(9, arrow - 9);
    if (head.endsWith(')')) {
        const qsizetype open = head.lastIndexOf('(');
        // "iPhone SpringBoard(FrontBoard)" loses its bracket part; a head that is nothing but
        // brackets keeps it.
        if (open > 0) {
            head = head.first(open);
        }
    }
    // Without a blank lastIndexOf() gives -1, so the slice starts at 0 and the whole head is the
    // process.
    parsed.process = head.sliced(head.lastIndexOf(' ') + 1);

    QByteArrayView rest = line.sliced(arrow + kArrow.size());
    while (rest.startsWith(' ')) {
        rest = rest.sliced(1);
    }
    if (rest.startsWith('<')) {
        const qsizetype close = rest.indexOf('>');
        // In "<Notice>" close is 7 and the level takes the 6 bytes from index 1. "<>" is refused,
        // as is a name over 24 bytes or with a blank in it.
        if (close > 1 && close <= kMaxLevelLength + 1 && !rest.first(close).contains(' ')) {
            parsed.level = rest.sliced(1, close - 1);
        }
    }
    return parsed;
}

DeviceLogFacets::DeviceLogFacets()
{
    // Id 0 is filled before any name is interned, which makes it kOther and gives the standard
    // levels the ids 1 to 5.
    for (std::vector<QByteArray>& names : m_names) {
        names.emplace_back();
    }
    for (std::vector<std::int64_t>& counts : m_counts) {
        counts.push_back(0);
    }
    for (const QByteArray& level : standardLevels()) {
        intern(Level, level);
    }
}

// An id is the position of its name in m_names and of its count in m_counts, so both lists have to
// grow together.
std::uint16_t DeviceLogFacets::intern(Kind kind, QByteArrayView name)
{
    if (name.isEmpty()) {
        return kOther;
    }
    QHash<QByteArray, std::uint16_t>& ids = m_ids[kind];
    // A lookup by view, without a copy, for the names already known.
    const auto known = ids.constFind(QByteArray::fromRawData(name.data(), name.size()));
    if (known != ids.cend()) {
        return *known;
    }
    const std::size_t limit = kind == Process ? kMaxProcesses : kMaxLevels;
    // The list also holds the empty name of kOther, hence ">": with 15 levels its size is 16 and
    // the next new name becomes kOther.
    if (m_names[kind].size() > limit) {
        return kOther;
    }
    const auto id = std::uint16_t(m_names[kind].size());
    m_names[kind].push_back(name.toByteArray());
    m_counts[kind].push_back(0);
    // The key has to be the stored copy: one made over the caller's bytes would dangle once the
    // entry is gone.
    ids.insert(m_names[kind].back(), id);
    return id;
}

void DeviceLogFacets::append(QByteArrayView entry)
{
    const Parsed parsed = parse(entry);
    const std::uint16_t process = intern(Process, parsed.process);
    const std::uint16_t level = intern(Level, parsed.level);
    // Process 3 with level 2 is stored as 0x2003.
    m_facetsOf.push_back(std::uint16_t(process | level << kLevelShift));
    ++m_counts[Process][process];
    ++m_counts[Level][level];
}

void DeviceLogFacets::clear()
{
    m_facetsOf.clear();
    for (std::vector<std::int64_t>& counts : m_counts) {
        // The counts go to zero but keep their places, since the names and ids live on and
        // append() indexes by them.
        std::fill(counts.begin(), counts.end(), 0);
    }
}

std::size_t DeviceLogFacets::memoryUsage() const
{
    return m_facetsOf.memoryUsage();
}
