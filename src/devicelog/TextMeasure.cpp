// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/TextMeasure.h"

#include <QTextLayout>
#include <QTextOption>
#include <limits>

QSizeF sizeWithWidth(const QString& text, float width, const QFont& font)
{
    if (text.isEmpty()) {
        return { width, 0.0 };
    }
    // QTextLayout breaks lines only at line separators; a newline is one here. A trailing
    // separator opens an empty last line, as the text area counts it.
    QTextLayout layout(layoutText(text), font);
    layout.setCacheEnabled(false);
    const qreal height = layOutLines(layout, width > 0 ? width : std::numeric_limits<float>::max());
    return { width, height };
}

QString layoutText(const QString& text)
{
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return laidOut;
}

qreal layOutLines(QTextLayout& layout, qreal width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}
