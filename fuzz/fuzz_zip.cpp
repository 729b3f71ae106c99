// SPDX-License-Identifier: GPL-3.0-or-later
// Zip reading: the central directory, every entry's data, and one entry written into a scratch
// folder; aborts when anything lands outside it or a link is made.
#include "FuzzSupport.h"
#include "formats/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

ZEPH_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString root = FuzzSupport::scratch();
    const QString zipPath = root + QStringLiteral("/in.zip");
    const QString box = root + QStringLiteral("/box");
    const QString out = box + QStringLiteral("/out");
    QDir(box).removeRecursively();
    QDir().mkpath(out);
    QFile file(zipPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) {
        abort();
    }
    file.close();

    ZipArchive zip;
    if (zip.open(zipPath)) {
        bool wrote = false;
        for (const ZipEntryInfo& entry : zip.entries()) {
            const std::optional<QByteArray> bytes = zip.read(entry, 1 << 20);
            if (bytes && (!entry.isReadableFile() || quint64(bytes->size()) != entry.size)) {
                abort(); // only readable files give data, and exactly their declared size
            }
            if (!wrote && entry.isReadableFile()) {
                wrote = zip.writeEntry(entry, out, 1 << 20);
            }
            if (!entry.path.isEmpty() && ZipArchive::normalizedPath(entry.path) != entry.path) {
                abort();
            }
        }
    }

    // Only "out" may be in the box, only the box and the archive in the scratch folder.
    const QStringList boxEntries
        = QDir(box).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (boxEntries != QStringList { QStringLiteral("out") }) {
        abort();
    }
    const QStringList rootEntries
        = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (rootEntries != QStringList { QStringLiteral("box"), QStringLiteral("in.zip") }) {
        abort();
    }
    QDirIterator it(
        out, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink() || !(info.isFile() || info.isDir())) {
            abort();
        }
    }
    return 0;
}
