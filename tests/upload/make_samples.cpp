// SPDX-License-Identifier: GPL-3.0-or-later
// zeph-make-samples DIR: writes a sample .ipa and .apk with the fixtures of the tests, so that
// the whole road (drop, form, upload, the app's page on the stand-in) can be tried at once.
#include "PackageFixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTextStream>

namespace {
QByteArray iconPng()
{
    QImage image(120, 120, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Clearing it keeps the corners outside the rounded
    // square transparent.
    image.fill(Qt::transparent);
    // Only shapes are drawn here. Text would need fonts and with them a QGuiApplication, while
    // main() creates just a QCoreApplication.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 120, 120);
    gradient.setColorAt(0, QColor(0x2e, 0x86, 0xde));
    gradient.setColorAt(1, QColor(0x54, 0xa0, 0xff));
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, 120, 120), 26, 26);
    painter.setBrush(Qt::white);
    // The eight corners of a letter Z, with bars 10 pixels high at the top and bottom.
    painter.drawPolygon(QPolygonF({ QPointF(34, 34), QPointF(86, 34), QPointF(48, 78), QPointF(86, 78), QPointF(86, 88),
        QPointF(34, 88), QPointF(72, 44), QPointF(34, 44) }));
    // Ends the painting before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    QTextStream out(stdout);
    // The list includes the program's name, so 2 means exactly one argument. A usage error exits
    // with 2, a failure to write with 1.
    if (app.arguments().size() != 2) {
        err << "usage: zeph-make-samples DIR\n";
        return 2;
    }
    const QDir dir(app.arguments().at(1));
    // Also succeeds when the folder is already there.
    if (!QDir().mkpath(dir.path())) {
        err << "zeph-make-samples: cannot make " << dir.path() << "\n";
        return 1;
    }
    Fixtures::App ios;
    ios.folderName = QStringLiteral("Zeph Demo.app");
    // The property list names the icon without scale or suffix, while the file in the archive
    // carries both, as iOS expects.
    QVariantMap properties = Fixtures::iconFiles({ "AppIcon60x60" });
    properties.insert(
        { { "CFBundleIdentifier", "org.zeph.sample.ios" }, { "CFBundleDisplayName", QStringLiteral("Zeph 示例") },
            { "CFBundleName", "ZephSample" }, { "CFBundleShortVersionString", "1.0.0" }, { "CFBundleVersion", "1" } });
    ios.info = Fixtures::infoPlist(properties);
    const QString ipa = dir.filePath("ZephSample.ipa");
    // The path must repeat ios.folderName below Payload/, or the icon lands outside the app's
    // bundle.
    const QList<Fixtures::ZipEntry> icon { Fixtures::file("Payload/Zeph Demo.app/AppIcon60x60@2x.png", iconPng()) };
    if (!Fixtures::writeIPA(ipa, { ios }, icon)) {
        err << "zeph-make-samples: cannot write " << ipa << "\n";
        return 1;
    }
    Fixtures::Apk android;
    android.package = QStringLiteral("org.zeph.sample.android");
    android.label = QStringLiteral("Zeph Sample");
    android.versionName = QStringLiteral("1.0.0");
    android.versionCode = QStringLiteral("1");
    const QString apk = dir.filePath("ZephSample.apk");
    // Returns the reason as text, empty on success, unlike writeIPA() with its bool.
    const QString failure = Fixtures::writeAPK(apk, android);
    if (!failure.isEmpty()) {
        err << "zeph-make-samples: cannot write " << apk << ": " << failure << "\n";
        return 1;
    }
    // Both paths go to standard output only when both files are written; errors go to standard
    // error.
    out << ipa << "\n" << apk << "\n";
    return 0;
}
