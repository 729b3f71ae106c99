// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/DeviceLogFacets.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

class DeviceLogStore;

/**
 * @brief Which entries of a device log window are shown: those of the chosen processes and
 * levels (all when none is chosen), and, when the keyword only marks matches rather than
 * hiding the rest, regardless of the keyword.
 */
class DeviceLogFilter final
{
public:
    enum class KeywordMode { OnlyMatching, HighlightMatches };

    /** Chooses the processes or levels by id; an empty list chooses them all. */
    void choose(DeviceLogFacets::Kind kind, const std::vector<std::uint16_t>& ids);
    const std::vector<std::uint16_t>& chosen(DeviceLogFacets::Kind kind) const { return m_chosen[kind]; }

    /** The keyword as UTF-8; empty when no search is on. */
    void setKeyword(const QByteArray& keyword) { m_keyword = keyword; }
    const QByteArray& keyword() const { return m_keyword; }
    void setKeywordMode(KeywordMode mode) { m_mode = mode; }
    KeywordMode keywordMode() const { return m_mode; }

    /** Whether some entries may be hidden: the list shown is then a list of indices. */
    bool isFiltering() const;
    bool accepts(const DeviceLogStore& store, const DeviceLogFacets& facets, std::int64_t index) const;
    /** The indices, ascending, of every entry shown. */
    std::vector<std::uint32_t> apply(const DeviceLogStore& store, const DeviceLogFacets& facets) const;

private:
    bool keywordHides() const { return !m_keyword.isEmpty() && m_mode == KeywordMode::OnlyMatching; }
    bool facetsAccept(const DeviceLogFacets& facets, std::int64_t index) const;

    std::vector<std::uint16_t> m_chosen[2];
    std::vector<std::uint8_t> m_allowed[2]; // by id; empty when everything is chosen
    QByteArray m_keyword;
    KeywordMode m_mode = KeywordMode::OnlyMatching;
};
