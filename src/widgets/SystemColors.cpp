// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/SystemColors.h"

#include <QApplication>
#include <QPalette>

QColor SystemColors::secondarySelectedControlColor()
{
#ifdef Q_OS_MACOS
    return QApplication::palette().color(QPalette::Inactive, QPalette::Highlight);
#else
    // Elsewhere the inactive highlight is often the same strong colour as the active one.
    return QColor(0xdc, 0xdc, 0xdc);
#endif
}

QColor SystemColors::selectedMenuItemColor()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

QColor SystemColors::windowFrameColor()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Dark);
}
