// SPDX-License-Identifier: GPL-3.0-or-later
// bench_extract make ZIP SIZE_MB FILES   writes a package like an .ipa of about SIZE_MB
// bench_extract extract ZIP FOLDER        extracts it with ZipArchive, as the inspection does
#include "platform/ZipArchive.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <random>
#include <vector>
#include <zip.h>

namespace {
int make(const QString& path, double sizeMb, int files)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip) {
        QTextStream(stderr) << "cannot create " << path << '\n';
        return 1;
    }
    std::mt19937_64 random(20241220);
    // Three parts in four are incompressible (binaries, images), one compresses well (plists, text),
    // so the package's size is about four fifths of the data.
    const size_t average = size_t(sizeMb * 1024 * 1024 / 0.8 / files);
    std::vector<char> data;
    for (int i = 0; i < files; ++i) {
        const size_t size = average / 2 + random() % average;
        data.resize(size);
        const size_t noisy = size * 3 / 4;
        for (size_t at = 0; at + 8 <= noisy; at += 8) {
            const quint64 value = random();
            std::memcpy(data.data() + at, &value, 8);
        }
        for (size_t at = noisy; at < size; ++at) {
            data[at] = "<key>CFBundleIdentifier</key>\n\t"[at % 32];
        }
        const QByteArray name
            = QStringLiteral("Payload/Bench.app/Frameworks/F%1.framework/file%2.bin").arg(i / 40).arg(i).toUtf8();
        zip_fileinfo info = {};
        info.external_fa = (0100644u << 16);
        if (zipOpenNewFileInZip4_64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0, 0)
                != ZIP_OK
            || zipWriteInFileInZip(zip, data.data(), unsigned(data.size())) != ZIP_OK
            || zipCloseFileInZip(zip) != ZIP_OK) {
            QTextStream(stderr) << "cannot write " << path << '\n';
            zipClose(zip, nullptr);
            return 1;
        }
    }
    return zipClose(zip, nullptr) == ZIP_OK ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == "make") {
        return make(args.at(2), args.at(3).toDouble(), args.at(4).toInt());
    }
    if (args.size() == 4 && args.at(1) == "extract") {
        const ZipExtraction result = ZipArchive::extractAll(args.at(2), args.at(3));
        if (!result.ok()) {
            QTextStream(stderr) << result.error << '\n';
            return 1;
        }
        return 0;
    }
    QTextStream(stderr) << "usage: bench_extract make ZIP SIZE_MB FILES | extract ZIP FOLDER\n";
    return 2;
}
