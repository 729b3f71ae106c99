// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/Accessibility.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QStyleOption>
#include <QWidget>

namespace {
/** Whether @p text marks a key already: an '&' before a character ("&&" is a plain '&'). */
bool marksKey(const QString& text)
{
    for (qsizetype at = text.indexOf(u'&'); at >= 0 && at + 1 < text.size(); at = text.indexOf(u'&', at + 2)) {
        if (text.at(at + 1) != u'&') {
            return true;
        }
    }
    return false;
}

bool closesLabel(QChar c)
{
    return c.isSpace() || c == u'\uFF1A' || c == u':' || c == u'\u2026' || c == u'.';
}
} // namespace

QString Accessibility::withMnemonic(const QString& text, QChar key)
{
    // Plain scans rather than patterns: every menu item of the first window comes through here.
    if (key.isNull() || marksKey(text)) {
        return text;
    }
    // A closing colon or ellipsis stays last: "偏好设置(&P)…", "应用名称(&N)："
    qsizetype bodyLength = text.size();
    while (bodyLength > 0 && closesLabel(text.at(bodyLength - 1))) {
        --bodyLength;
    }
    const QString body = text.left(bodyLength);
    const QString tail = text.mid(bodyLength);
    // A Latin word that begins with the key takes the mark on its first letter.
    for (qsizetype at = body.indexOf(key, 0, Qt::CaseInsensitive); at >= 0;
         at = body.indexOf(key, at + 1, Qt::CaseInsensitive)) {
        if (key.unicode() < 0x80 && key.isLetter() && (at == 0 || !body.at(at - 1).isLetterOrNumber())) {
            return body.left(at) + QLatin1Char('&') + body.mid(at) + tail;
        }
    }
    return QStringLiteral("%1(&%2)%3").arg(body, QString(key.toUpper()), tail);
}

void Accessibility::tieLabel(QLabel* label, QWidget* field, const QString& text, QChar key)
{
    label->setText(withMnemonic(text, key));
    label->setBuddy(field);
    // The labelled-by relation reaches only a field beside the label, item views take their name
    // from nowhere else, and a combo box outside Linux is named by its value unless named here.
    if (label->parentWidget() != field->parentWidget() || qobject_cast<QAbstractItemView*>(field)
        || qobject_cast<QComboBox*>(field)) {
        QString name = text;
        name.remove(QRegularExpression(QStringLiteral("[\\x{FF1A}:]\\s*$")));
        field->setAccessibleName(name.trimmed());
    }
}

namespace {
/** Draws the platform's button, then an inner frame on a focused one. */
class FocusMarkStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(
        ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element == CE_PushButtonBevel && (option->state & State_HasFocus)) {
            painter->save();
            painter->setPen(QPen(option->palette.color(QPalette::Highlight), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(3, 3, -3, -3), 2, 2);
            painter->restore();
        }
    }
};
} // namespace

void Accessibility::markFocus(QPushButton* button)
{
    // One style for every marked button, made on the application's style; it lives as long as the program.
    static QPointer<QProxyStyle> style;
    if (!style) {
        style = new FocusMarkStyle(QApplication::style()->name());
        style->setParent(qApp);
    }
    button->setStyle(style);
}

void Accessibility::closeWithEscape(QWidget* window)
{
    for (const QKeySequence& keys : { QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W) }) {
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
}

namespace {
QAccessibleInterface* windowFactory(const QString& key, QObject* object)
{
    // Only plain widgets made windows: every other class has an interface of its own in Qt.
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow() || widget->metaObject()->className() != key
        || widget->metaObject()->superClass() != &QWidget::staticMetaObject) {
        return nullptr;
    }
    return new QAccessibleWidget(widget, QAccessible::Window);
}
} // namespace

void Accessibility::installInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(windowFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
