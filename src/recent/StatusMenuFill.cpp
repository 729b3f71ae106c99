// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent/StatusMenuFill.h"

#include "recent/SLMenuView.h"
#include "recent/SLMenuViewController.h"
#include "recent/StatusMenuHost.h"

#include <QWidgetAction>

// Turns the sorted archive list into status menu actions and maps a triggered action back to its
// archive, which goes out through exportRequested().
StatusMenuFill::StatusMenuFill(QObject* parent)
    : QObject(parent)
{
}

void StatusMenuFill::fillStatusMenu(const ArchiveModelList& sorted)
{
    // Kept even when there is no host, because menuItemClicked() resolves tags against this copy;
    // tags and list must come from the same fill.
    m_sorted = sorted;
    StatusMenuHost* host = StatusMenuHost::current();
    if (!host) {
        return;
    }
    host->setStatusItemEnabled(true);
    const int count = std::min<int>(static_cast<int>(sorted.size()), StatusMenuHost::kBuildSlotCount);
    QList<QAction*> items;
    for (int i = 0; i < count; ++i) {
        SLMenuViewController controller;
        // Every entry within the count must be non-null, since it is dereferenced here.
        controller.archiveModel = *sorted.at(i);
        SLMenuView* view = controller.view();

        auto* item = new QWidgetAction(nullptr);
        // The action takes ownership of the view, which therefore goes when the action is deleted.
        item->setDefaultWidget(view);
        item->setData(i); // the tag: the archive's index in the sorted list
        item->setEnabled(true);
        view->setMenuItem(item);
        connect(item, &QAction::triggered, this, [this, item] { menuItemClicked(item); });
        items << item;
    }
    host->setBuildItems(items);
    m_buildItemcount = count;
}

void StatusMenuFill::menuItemClicked(QAction* item)
{
    // A tag past the end is ignored: with three archives stored, tag 3 emits nothing.
    const int tag = item ? item->data().toInt() : -1;
    if (!item || tag < 0 || tag >= m_sorted.size()) {
        return;
    }
    Q_EMIT exportRequested(m_sorted.at(tag));
}
