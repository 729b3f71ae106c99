// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogFilter.h"

#include "devicelog/DeviceLogStore.h"

#include <algorithm>

// Decides which entries of a device log are shown. The ids chosen for processes and levels are
// kept as a sorted list without duplicates and as a table of flags by id. An entry has to pass
// both tables, and a keyword that hides the rest is put to the store as well, either for one entry
// or as a search over them all.
void DeviceLogFilter::choose(DeviceLogFacets::Kind kind, const std::vector<std::uint16_t>& ids)
{
    m_chosen[kind] = ids;
    std::sort(m_chosen[kind].begin(), m_chosen[kind].end());
    m_chosen[kind].erase(std::unique(m_chosen[kind].begin(), m_chosen[kind].end()), m_chosen[kind].end());
    m_allowed[kind].clear();
    // With nothing chosen the table stays empty, which facetsAccept() reads as no limit.
    if (!ids.empty()) {
        // The table reaches just to the largest id: choosing 5 and 2 gives six flags, with 2 and 5
        // set.
        m_allowed[kind].assign(std::size_t(m_chosen[kind].back()) + 1, 0);
        for (const std::uint16_t id : m_chosen[kind]) {
            m_allowed[kind][id] = 1;
        }
    }
}

bool DeviceLogFilter::isFiltering() const
{
    return keywordHides() || !m_allowed[DeviceLogFacets::Process].empty() || !m_allowed[DeviceLogFacets::Level].empty();
}

bool DeviceLogFilter::facetsAccept(const DeviceLogFacets& facets, std::int64_t index) const
{
    for (const DeviceLogFacets::Kind kind : { DeviceLogFacets::Process, DeviceLogFacets::Level }) {
        const std::vector<std::uint8_t>& allowed = m_allowed[kind];
        if (allowed.empty()) {
            continue;
        }
        const std::uint16_t id = facets.idOf(kind, index);
        // An id past the table was not chosen, which also holds for names first seen after the
        // choice was made.
        if (id >= allowed.size() || !allowed[id]) {
            return false;
        }
    }
    return true;
}

bool DeviceLogFilter::accepts(const DeviceLogStore& store, const DeviceLogFacets& facets, std::int64_t index) const
{
    // The two table lookups come first, so the entry's text is searched only when they pass.
    return facetsAccept(facets, index) && (!keywordHides() || store.entryContains(index, m_keyword));
}

std::vector<std::uint32_t> DeviceLogFilter::apply(const DeviceLogStore& store, const DeviceLogFacets& facets) const
{
    std::vector<std::uint32_t> shown;
    if (keywordHides()) {
        shown = store.search(m_keyword);
        // Removing keeps the order of what is left, so the list is as ascending as the search
        // result.
        std::erase_if(shown, [&](std::uint32_t index) { return !facetsAccept(facets, index); });
        return shown;
    }
    // Counted first and taken in a list of just that size: at tens of millions of entries a
    // list grown step by step would for a moment hold twice or three times what it keeps.
    const std::int64_t count = store.count();
    std::size_t accepted = 0;
    for (std::int64_t index = 0; index < count; ++index) {
        accepted += facetsAccept(facets, index);
    }
    shown.reserve(accepted);
    for (std::int64_t index = 0; index < count; ++index) {
        if (facetsAccept(facets, index)) {
            shown.push_back(std::uint32_t(index));
        }
    }
    return shown;
}
