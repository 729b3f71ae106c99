// SPDX-License-Identifier: GPL-3.0-or-later
// The parser of `aapt dump badging` output.
#include "FuzzSupport.h"
#include "packages/BadgingParser.h"

#include <QFile>

// Feeds each fuzzer input, decoded as UTF-8, to the badging parser beside a stub package file.
ZEPH_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A local static, so the two-byte file is written once, on the first input.
    static const QString package = [] {
        const QString path = FuzzSupport::scratch() + QStringLiteral("/app.apk");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("PK");
        }
        return path;
    }();
    const QString text = QString::fromUtf8(FuzzSupport::bytes(data, size));
    BadgingParser::parseBadgingInfo(text, package, FuzzSupport::scratch());
    return 0;
}
