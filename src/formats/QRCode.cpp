// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/QRCode.h"

#include <memory>
#include <qrencode.h>

// Encodes bytes into a square grid of modules and draws that grid as a greyscale image or as text.
// The library's result is reduced to one byte per module and freed at once, so drawing needs only
// the stored width and grid. Failed encoding leaves the width at 0, which both drawing methods
// answer with an empty result.
QRCode QRCode::encode(const QByteArray& text)
{
    QRCode code;
    if (text.isEmpty()) {
        return code;
    }
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> encoded(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!encoded || encoded->width <= 0) {
        return code;
    }
    code.m_width = encoded->width;
    const qsizetype count = qsizetype(encoded->width) * encoded->width;
    code.m_modules.resize(count);
    for (qsizetype i = 0; i < count; ++i) {
        // Bit 0 of each byte is the module's colour; the other bits describe its role.
        code.m_modules[i] = char(encoded->data[i] & 1);
    }
    return code;
}

QImage QRCode::toImage(int scale, int margin) const
{
    if (isNull() || scale <= 0 || margin < 0) {
        return {};
    }
    // With 21 modules, a margin of 4 and a scale of 6 this is (21 + 8) * 6 = 174 pixels.
    const int side = (m_width + 2 * margin) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < m_width; ++y) {
        for (int x = 0; x < m_width; ++x) {
            if (!isDark(x, y)) {
                continue;
            }
            for (int dy = 0; dy < scale; ++dy) {
                // Each row is fetched anew because image rows may be padded beyond their pixels.
                uchar* line = image.scanLine((y + margin) * scale + dy);
                std::fill_n(line + static_cast<std::ptrdiff_t>(x + margin) * scale, scale, uchar(0));
            }
        }
    }
    return image;
}

QString QRCode::toTextBlocks(int margin) const
{
    if (isNull()) {
        return {};
    }
    const int side = m_width + 2 * margin;
    auto light = [&](int x, int y) {
        x -= margin;
        y -= margin;
        // The bounds are tested first, so isDark() is never asked about the quiet zone.
        return x < 0 || y < 0 || x >= m_width || y >= m_width || !isDark(x, y);
    };
    QString text;
    for (int y = 0; y < side; y += 2) {
        for (int x = 0; x < side; ++x) {
            const bool top = light(x, y);
            // An odd number of rows leaves the last line without a lower half, which stays blank.
            const bool bottom = y + 1 < side ? light(x, y + 1) : false;
            text += top && bottom ? QChar(0x2588) : top ? QChar(0x2580) : bottom ? QChar(0x2584) : QChar(' ');
        }
        text += QLatin1Char('\n');
    }
    return text;
}
