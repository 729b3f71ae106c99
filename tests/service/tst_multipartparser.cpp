// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in's streaming multipart parser, fed in every piece size.
#include "Multipart.h"

#include <QTest>

using devservice::MultipartParser;

namespace {
struct Parsed
{
    // The name and file name are joined even when one is empty, so a plain field "name" with
    // content "x" reads "name||=x".
    QStringList parts; ///< "name|fileName|contentType=content"
    bool ok = true;
    bool complete = false;
};

// Feeds the body to a fresh parser in slices of piece bytes and flattens its callbacks into
// strings that a test can compare. piece must be above zero, or the loop would never move on.
Parsed parse(const QByteArray& body, const QByteArray& contentType, int piece)
{
    Parsed result;
    const std::string boundary = MultipartParser::boundaryOf(contentType.toStdString());
    // Without a boundary there is nothing to split on, so no parser is built and both ok and
    // complete come back false.
    if (boundary.empty()) {
        result.ok = false;
        return result;
    }
    QByteArray current;
    QString head;
    // Nothing tells the callbacks here that a part has ended, so a part is stored when the next
    // one begins or the input stops. head is empty only before the first part; afterwards it holds
    // at least the two bars, so a part without content is still recorded.
    auto flush = [&] {
        if (!head.isEmpty()) {
            // UTF-8 is decoded only once the content is whole, because a slice may end in the
            // middle of a character.
            result.parts << head + "=" + QString::fromUtf8(current);
        }
        current.clear();
    };
    MultipartParser parser(
        boundary,
        [&](const MultipartParser::Part& part) {
            flush();
            head = QString::fromStdString(part.name + "|" + part.fileName + "|" + part.contentType);
            return true;
        },
        [&](const char* data, size_t length) {
            // Content is appended, since one part may arrive through several calls.
            current.append(data, static_cast<qsizetype>(length));
            return true;
        });
    // Stops at the first refused slice, which leaves ok false. The last slice is cut to what
    // remains: ten bytes in pieces of four are fed as 4, 4 and 2.
    for (qsizetype at = 0; at < body.size() && result.ok; at += piece) {
        result.ok
            = parser.feed(body.constData() + at, static_cast<size_t>(std::min<qsizetype>(piece, body.size() - at)));
    }
    // The last part has no successor to flush it. This also runs after a failure, so the parts
    // seen so far can be printed.
    flush();
    result.complete = parser.complete();
    return result;
}

const QByteArray kType = "multipart/form-data; boundary=XyZ";
// The file part is full of near misses: "--XyQ", "--Xy" and "--XyY" each start like the delimiter
// and must come back as content. The line break right before a real delimiter belongs to that
// delimiter, and the epilogue must not show up in any part.
const QByteArray kBody = "--XyZ\r\n"
                         "Content-Disposition: form-data; name=\"name\"\r\n\r\n"
                         "演示\r\n"
                         "--XyZ\r\n"
                         "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
                         "\r\n"
                         "--XyZ\r\n"
                         "Content-Disposition: form-data; name=\"file\"; filename=\"a b.ipa\"\r\n"
                         "Content-Type: application/iphone-package-archive\r\n\r\n"
                         "\r\n--XyQ almost\r\n--Xy\r\n-\r\n--XyY end\r\n"
                         "--XyZ--\r\nepilogue";
} // namespace

class TestMultipartParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyPieceSizeGivesTheSameParts()
    {
        const QStringList expected {
            QString::fromUtf8("name||=演示"),
            "empty||=",
            "file|a b.ipa|application/iphone-package-archive=\r\n--XyQ almost\r\n--Xy\r\n-\r\n--XyY end",
        };
        // A piece of k bytes puts its first cut after byte k, so over the whole loop the body is
        // cut at every position, including inside delimiters and headers.
        for (int piece = 1; piece <= kBody.size(); ++piece) {
            const Parsed parsed = parse(kBody, kType, piece);
            QVERIFY2(parsed.ok && parsed.complete,
                qPrintable(
                    QString::number(piece) + (parsed.ok ? " incomplete " : " failed ") + parsed.parts.join(" / ")));
            QCOMPARE(parsed.parts, expected);
        }
    }

    // Qt Test pairs this with boundaryOf() by the _data suffix and runs that slot once for each
    // row.
    void boundaryOf_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("boundary");
        QTest::newRow("plain") << QByteArray("multipart/form-data; boundary=abc") << QByteArray("abc");
        QTest::newRow("quoted, other case") << QByteArray("Multipart/Form-Data; BOUNDARY=\"a b\"") << QByteArray("a b");
        QTest::newRow("after a charset") << QByteArray("multipart/form-data; charset=utf-8; boundary=z")
                                         << QByteArray("z");
        // A boundary parameter alone is not enough: for another media type the expected result is
        // empty.
        QTest::newRow("not multipart") << QByteArray("application/json; boundary=abc") << QByteArray();
        QTest::newRow("no boundary") << QByteArray("multipart/form-data") << QByteArray();
    }
    void boundaryOf()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, boundary);
        QCOMPARE(QByteArray::fromStdString(MultipartParser::boundaryOf(contentType.toStdString())), boundary);
    }

    void malformedBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("complete");
        const QByteArray part = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n";
        // More input could still follow, so the parser has no error to report; only complete shows
        // that the body is unfinished.
        QTest::newRow("no closing delimiter") << part << true << false;
        // The four bytes dropped are "\nv\r\n", so this body stops one byte short of the blank
        // line that ends the headers.
        QTest::newRow("cut inside a part") << part.left(part.size() - 4) << true << false;
        QTest::newRow("header without a colon") << QByteArray("--XyZ\r\nbroken\r\n\r\nv\r\n--XyZ--") << false << false;
        QTest::newRow("no disposition") << QByteArray("--XyZ\r\nContent-Type: text/plain\r\n\r\nv\r\n--XyZ--") << false
                                        << false;
        QTest::newRow("junk after a delimiter") << QByteArray("--XyZjunk") << false << false;
        // Unlike the unfinished bodies above, this one must be refused: the parser may not go on
        // waiting for a delimiter without limit. The next row asks the same of a header that never
        // ends.
        QTest::newRow("no delimiter at all") << QByteArray(70000, 'x') << false << false;
        QTest::newRow("endless headers") << "--XyZ\r\n" + QByteArray(20000, 'h') << false << false;
    }
    void malformedBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(bool, complete);
        // The short bodies fit into a single 4096-byte slice, while the 70000-byte one takes up to
        // 18, so errors are checked both within one call and across calls.
        for (int piece : { 1, 7, 4096 }) {
            const Parsed parsed = parse(body, kType, piece);
            QCOMPARE(parsed.ok, ok);
            QCOMPARE(parsed.complete, complete);
        }
    }
};

QTEST_APPLESS_MAIN(TestMultipartParser)
#include "tst_multipartparser.moc"
