// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/QRCode.h"

#include <qrencode.h>

#include <memory>

// Turns bytes into a square grid of modules with libqrencode and draws that grid as a greyscale
// image. Empty input or a failed encoding, for instance of too much data, gives a
// default-constructed code.
QRCode QRCode::encode(const QByteArray& text)
{
    QRCode code;
    if (text.isEmpty()) {
        return code;
    }
    // The library allocates the result, so QRcode_free must release it on every return. Version 0
    // lets the library choose the smallest symbol that fits.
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
    // The margin is counted in modules: width 21, margin 4 and scale 10 give (21 + 8) * 10 = 290
    // pixels.
    const int side = (m_width + 2 * margin) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < m_width; ++y) {
        for (int x = 0; x < m_width; ++x) {
            if (!isDark(x, y)) {
                continue;
            }
            for (int dy = 0; dy < scale; ++dy) {
                // Rows may be padded to a multiple of four bytes, so each is found through
                // scanLine().
                uchar* line = image.scanLine((y + margin) * scale + dy);
                std::fill_n(line + (x + margin) * scale, scale, uchar(0));
            }
        }
    }
    return image;
}
