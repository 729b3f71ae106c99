// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

/**
 * @brief A QR code of a text (libqrencode, 8-bit mode, error correction level M). Display-free.
 *
 * An empty text, or one too long for any QR code version, gives a null code.
 */
class QRCode final
{
public:
    static QRCode encode(const QByteArray& text);

    bool isNull() const { return m_width == 0; }
    /** Modules per side. */
    int width() const { return m_width; }
    bool isDark(int x, int y) const { return m_modules.at(qsizetype(y) * m_width + x) != 0; }

    /**
     * Black modules of @p scale pixels on white, with a quiet zone of @p margin modules on every
     * side (4 is what readers expect). A null image for a null code.
     */
    QImage toImage(int scale = 6, int margin = 4) const;

    /**
     * The code as lines of block characters for a terminal, two module rows per line, light
     * modules (and a quiet zone of @p margin modules) drawn as blocks and dark ones as blanks,
     * so that it reads as dark on light on a dark terminal. "" for a null code.
     */
    QString toTextBlocks(int margin = 2) const;

private:
    int m_width = 0;
    QByteArray m_modules; ///< one byte per module, row by row; non-zero is dark
};
