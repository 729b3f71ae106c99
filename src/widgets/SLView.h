// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QWidget>

class QAbstractButton;

/**
 * @brief A rounded light-grey panel with a slightly darker 2-point border.
 *
 * backgroundColor is kept for the panel's users; the drawing always uses the fixed colours.
 */
class SLView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
public:
    static constexpr qreal kBorderWidth = 2.0;
    static constexpr qreal kCornerRadius = 10.0;
    static QColor borderColor() { return QColor::fromRgbF(0.82f, 0.82f, 0.82f, 1.0f); }
    static QColor fillColor() { return QColor::fromRgbF(0.87f, 0.87f, 0.87f, 1.0f); }

    explicit SLView(QWidget* parent = nullptr);

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_backgroundColor;
};

/** @brief Recolours the whole title of @p button, keeping its text, font and alignment. */
void setTitleColor(QAbstractButton* button, const QColor& color);
