// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

/**
 * @brief What keyboard users and assistive technology need of a window: labels tied to their
 * fields, keys that close a window, and windows exposed with the role of a window.
 */
namespace Accessibility {

/**
 * @p text with the mnemonic @p key in the form Chinese menus and labels use: "邮箱" and 'E' give
 * "邮箱(&E)", a trailing colon or ellipsis stays last ("应用名称(&N)：", "偏好设置(&P)…"); a Latin
 * text marks its own letter ("&Zeph"). A text that has a mnemonic already is returned as it is.
 */
QString withMnemonic(const QString& text, QChar key);

/**
 * Shows @p text on @p label with the mnemonic @p key and makes @p field the label's buddy: the
 * key (Alt+key) moves the focus to the field, and assistive technology reads the label as the
 * field's name (the labelled-by relation). A null @p key ties the label without a mnemonic.
 */
void tieLabel(QLabel* label, QWidget* field, const QString& text, QChar key = {});

/**
 * Gives @p button a focus mark of its own: styles such as Fusion draw a default button the way
 * they draw a focused one, so that the focus cannot be seen on it. The mark is an inner frame
 * in the highlight colour, drawn only while the button has the keyboard focus.
 */
void markFocus(QPushButton* button);

/** Escape and Ctrl+W (and the platform's close keys) close @p window, as its close box does. */
void closeWithEscape(QWidget* window);

/**
 * Installs, once, the factory that exposes our plain top-level widgets as windows (a QWidget
 * made a window is otherwise a "filler" to a screen reader).
 */
void installInterfaces();

} // namespace Accessibility
