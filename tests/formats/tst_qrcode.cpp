// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/QRCode.h"
#include "testsupport/TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
/** What zbarimg reads from @p image; "" (with a test message) when it reads nothing. */
QByteArray decoded(const QImage& image)
{
    // The image passes through a PNG in a folder that is deleted when this function returns, so
    // zbarimg has to finish before then.
    QTemporaryDir dir;
    const QString path = dir.filePath("code.png");
    if (!image.save(path)) {
        return {};
    }
    QProcess zbar;
    // --raw drops the symbology prefix and -Sbinary keeps zbarimg from converting the bytes, so
    // non-ASCII text compares byte for byte.
    zbar.start(QStringLiteral("zbarimg"), { "--quiet", "--raw", "-Sbinary", path });
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0) {
        qWarning() << "zbarimg:" << zbar.readAllStandardError();
        return {};
    }
    QByteArray out = zbar.readAllStandardOutput();
    // At most one newline goes, and only if there is one, so output without a line end stays
    // whole.
    if (out.endsWith('\n')) {
        out.chop(1);
    }
    return out;
}
} // namespace

class TestQRCode : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void decodesBack_data();
    void decodesBack();
    void nullCodes();
    void textBlocksShowEveryModule();
};

void TestQRCode::initTestCase()
{
    // A failure here keeps Qt Test from running the other tests, instead of each row failing with
    // an empty decoded text.
    if (QStandardPaths::findExecutable("zbarimg").isEmpty()) {
        QFAIL("zbarimg (zbar-tools) is needed to read the codes back");
    }
}

void TestQRCode::decodesBack_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("scale");
    QTest::newRow("page address") << QByteArray("https://zeph.example.org/demo-link") << 4;
    QTest::newRow("escaped short link, scale 2")
        << QByteArray("https://zeph.example.org/%E6%BC%94%E7%A4%BA?x=1&y=2") << 2;
    QTest::newRow("UTF-8 text") << QStringLiteral("https://例子.example/演示").toUtf8() << 6;
    QTest::newRow("long address") << QByteArray("https://zeph.example.org/") + QByteArray(600, 'a') << 3;
}

void TestQRCode::decodesBack()
{
    QFETCH(QByteArray, text);
    QFETCH(int, scale);
    const QRCode code = QRCode::encode(text);
    QVERIFY(!code.isNull());
    QCOMPARE((code.width() - 17) % 4, 0); // a QR code's side: 21, 25, ... modules
    const QImage image = code.toImage(scale, 4);
    // Four light modules on each side add 8: a code of 21 modules at scale 4 is (21 + 8) * 4 = 116
    // pixels wide.
    QCOMPARE(image.width(), (code.width() + 8) * scale);
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white)); // the quiet zone
    QCOMPARE(image.pixelColor(4 * scale, 4 * scale), QColor(Qt::black)); // corner of a finder pattern
    QCOMPARE(decoded(image), text);
}

void TestQRCode::nullCodes()
{
    QVERIFY(QRCode::encode(QByteArray()).isNull());
    QVERIFY(QRCode::encode(QByteArray()).toImage().isNull());
    // More than the largest version holds in 8-bit mode at level M.
    const QRCode tooLong = QRCode::encode(QByteArray(3000, 'x'));
    // 3000 bytes also exceed the 2953 that version 40 holds at level L, so a lower correction
    // level would not make them fit.
    QVERIFY(tooLong.isNull());
    QVERIFY(tooLong.toImage().isNull());
}

void TestQRCode::textBlocksShowEveryModule()
{
    const QRCode code = QRCode::encode("https://zeph.example.org/demo-link");
    const int margin = 2;
    const QStringList lines = code.toTextBlocks(margin).split('\n', Qt::SkipEmptyParts);
    const int side = code.width() + 2 * margin;
    // Each text line packs two rows. A side is odd, so the last line carries only one: width 21
    // gives side 25 and 13 lines.
    QCOMPARE(lines.size(), (side + 1) / 2);
    // Read the modules back: a block is two light modules, a blank two dark ones.
    for (int y = 0; y < side; ++y) {
        const QString& line = lines.at(y / 2);
        QCOMPARE(line.size(), side);
        for (int x = 0; x < side; ++x) {
            const QChar c = line.at(x);
            // U+2588 fills the whole cell, U+2580 its upper half and U+2584 its lower half. Even
            // rows are read from the upper half, odd rows from the lower.
            const bool top = c == QChar(0x2588) || c == QChar(0x2580);
            const bool bottom = c == QChar(0x2588) || c == QChar(0x2584);
            const bool light = y % 2 == 0 ? top : bottom;
            const int mx = x - margin;
            const int my = y - margin;
            // The bounds are tested first, so isDark() only gets coordinates inside the code; the
            // margin around it counts as light.
            const bool expected = mx < 0 || my < 0 || mx >= code.width() || my >= code.width() || !code.isDark(mx, my);
            QVERIFY2(light == expected, qPrintable(QStringLiteral("module %1,%2").arg(x).arg(y)));
        }
    }
    QVERIFY(QRCode().toTextBlocks().isEmpty());
}

ZEPH_TEST_CORE_MAIN(TestQRCode)
#include "tst_qrcode.moc"
