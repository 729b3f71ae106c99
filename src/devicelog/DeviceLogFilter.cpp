// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogFilter.h"

#include "devicelog/DeviceLogStore.h"

#include <algorithm>

void DeviceLogFilter::choose(DeviceLogFacets::Kind kind, const std::vector<std::uint16_t>& ids)
{
    m_chosen[kind] = ids;
    std::sort(m_chosen[kind].begin(), m_chosen[kind].end());
    m_chosen[kind].erase(std::unique(m_chosen[kind].begin(), m_chosen[kind].end()), m_chosen[kind].end());
    m_allowed[kind].clear();
    if (!ids.empty()) {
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
        if (id >= allowed.size() || !allowed[id]) {
            return false;
        }
    }
    return true;
}

bool DeviceLogFilter::accepts(const DeviceLogStore& store, const DeviceLogFacets& facets, std::int64_t index) const
{
    return facetsAccept(facets, index) && (!keywordHides() || store.entryContains(index, m_keyword));
}

std::vector<std::uint32_t> DeviceLogFilter::apply(const DeviceLogStore& store, const DeviceLogFacets& facets) const
{
    std::vector<std::uint32_t> shown;
    if (keywordHides()) {
        shown = store.search(m_keyword);
        std::erase_if(shown, [&](std::uint32_t index) { return !facetsAccept(facets, index); });
        return shown;
    }
    // Grown as found rather than reserved for every entry: at tens of millions of entries a
    // list for all of them would be the largest thing in memory.
    const std::int64_t count = store.count();
    for (std::int64_t index = 0; index < count; ++index) {
        if (facetsAccept(facets, index)) {
            shown.push_back(std::uint32_t(index));
        }
    }
    shown.shrink_to_fit();
    return shown;
}
