// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recent/RecentBuilds.h"

#include <QObject>

class QAction;

/**
 * @brief The build items of the status menu: one item view for each of the five newest
 * archives, put into the shell's build slots after every scan (through StatusMenuHost);
 * a click on an item asks for the export of its own archive.
 */
class StatusMenuFill final : public QObject
{
    Q_OBJECT
public:
    explicit StatusMenuFill(QObject* parent = nullptr);

    /** Fills the slots from @p sorted (newest first) and enables the status item. */
    void fillStatusMenu(const ArchiveModelList& sorted);
    /** Asks for the export of the archive whose index in the last list is @p item's tag. */
    void menuItemClicked(QAction* item);
    /** The number of slots filled by the last fill. */
    int buildItemcount() const { return m_buildItemcount; }

Q_SIGNALS:
    void exportRequested(const ArchiveModelPtr& archive);

private:
    ArchiveModelList m_sorted;
    int m_buildItemcount = 0;
};
