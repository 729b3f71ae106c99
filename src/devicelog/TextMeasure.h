// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>

class QTextLayout;

/**
 * @brief Measures a string laid out in a text area of a given width and unbounded height,
 * with no inset at either end of a line. The height counts the empty last line that
 * follows a trailing newline; an empty string has height 0.
 */
QSizeF sizeWithWidth(const QString& text, float width, const QFont& font);

/** @p text with its newlines turned into line separators, where QTextLayout breaks lines. */
QString layoutText(const QString& text);

/** Lays out the text of @p layout wrapped at @p width, one line under the other; returns the height of the lines. */
qreal layOutLines(QTextLayout& layout, qreal width);
