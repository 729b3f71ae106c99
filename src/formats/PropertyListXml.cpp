// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/PropertyListXml.h"

#include "formats/PropertyListTree.h"

#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <cstdlib>
#include <optional>

namespace {
// Walks an XML property list token by token and passes its containers, keys and converted scalars
// to a PropertyListTree. A scalar element is consumed up to its end tag in one go, so the main
// loop sees end tags only of containers and the plist wrapper. Parser errors end that loop and are
// reported after it, while errors of the tree stop the reading at once.
constexpr qint64 kAppleEpoch = 978307200; // 2001-01-01T00:00:00Z in Unix time

/** As strtoll / strtoull read it: leading blanks skipped, the digits up to the first other character, 0 for none. */
qint64 integerValue(const QString& text)
{
    const QByteArray digits = text.trimmed().toLatin1();
    const bool hex = digits.startsWith("0x") || digits.startsWith("0X");
    if (digits.startsWith('-')) {
        // A minus sign takes the signed route. Without one, 18446744073709551615 fills all 64 bits
        // and comes back as -1, and 0x1F gives 31.
        return std::strtoll(digits.constData(), nullptr, 10);
    }
    // Values past the signed range come back as they do from the binary form: the same 64 bits, signed.
    return qint64(std::strtoull(digits.constData(), nullptr, hex ? 16 : 10));
}

double realValue(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // Text that is not a number gives 0.0 rather than an error, so one odd value does not reject
    // the whole list.
    return ok ? value : 0.0;
}

QDateTime dateValue(const QString& text)
{
    QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!time.isValid()) {
        // An unreadable date becomes 2001-01-01 in UTC instead of failing the read.
        return QDateTime::fromSecsSinceEpoch(kAppleEpoch, QTimeZone::utc());
    }
    // Text that carries no zone is parsed as local time; the conversion makes the result UTC
    // either way.
    return time.toTimeZone(QTimeZone::utc());
}
/**
 * The text of the element just started, to its end: as readElementText() gives it, except that
 * an entity the parser could not resolve is an error of the reader, not left out.
 */
std::optional<QString> elementText(QXmlStreamReader& reader)
{
    QString text;
    for (;;) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
            // The text can arrive in several pieces, for instance around a comment, so it is
            // appended rather than assigned.
            text += reader.text();
            break;
        case QXmlStreamReader::EntityReference:
            reader.raiseError(QStringLiteral("unresolved entity &%1;").arg(reader.name()));
            return std::nullopt;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::EndElement:
            return text;
        case QXmlStreamReader::StartElement:
            // Raising the error on the reader also makes atEnd() true, which ends the loop in
            // read() and lets it report the line.
            reader.raiseError(QStringLiteral("element inside a value"));
            return std::nullopt;
        default:
            if (reader.hasError() || reader.atEnd()) {
                return std::nullopt;
            }
            break;
        }
    }
}
} // namespace

bool PropertyListXml::read(const QByteArray& xml, PropertyListTree& tree, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    QXmlStreamReader reader(xml);
    bool sawRoot = false;
    bool inPlist = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = reader.name();
            if (!sawRoot) {
                sawRoot = true;
                if (name == u"plist") {
                    inPlist = true;
                    // Goes on with the next token of the outer loop, as the wrapper is no node of
                    // the tree. A first element other than plist falls through and is taken as the
                    // root value itself.
                    continue;
                }
            }
            bool ok = true;
            if (name == u"dict") {
                ok = tree.beginDictionary();
            } else if (name == u"array") {
                ok = tree.beginArray();
            } else if (name == u"true" || name == u"false") {
                // Decided before elementText() moves the reader on, because name is only a view of
                // the current token.
                const bool truth = name == u"true";
                const std::optional<QString> text = elementText(reader);
                if (!text) {
                    // Leaves the switch, not the function: the reader has stopped with an error by
                    // now, and the check after the loop reports it.
                    break;
                }
                if (!text->trimmed().isEmpty()) {
                    return fail(QStringLiteral("text inside <%1/>").arg(truth ? "true" : "false"));
                }
                ok = tree.value(truth);
            } else if (name == u"key" || name == u"string" || name == u"integer" || name == u"real" || name == u"date"
                || name == u"data") {
                // A copy, for the view in name need not outlive the next token.
                const QString kind = name.toString();
                const std::optional<QString> read = elementText(reader);
                if (!read) {
                    break;
                }
                const QString& text = *read;
                if (kind == u"key") {
                    ok = tree.key(text);
                } else if (kind == u"string") {
                    ok = tree.value(text);
                } else if (kind == u"integer") {
                    ok = tree.value(integerValue(text));
                } else if (kind == u"real") {
                    ok = tree.value(realValue(text));
                } else if (kind == u"date") {
                    ok = tree.value(dateValue(text));
                } else {
                    // The default decoding skips characters outside the Base64 alphabet, so line
                    // breaks and indentation in the data do no harm.
                    ok = tree.value(QByteArray::fromBase64(text.toLatin1()));
                }
            } else {
                return fail(QStringLiteral("unknown element <%1>").arg(name));
            }
            if (!ok) {
                return fail(tree.error());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (reader.name() == u"dict" || reader.name() == u"array") {
                if (!tree.end()) {
                    return fail(tree.error());
                }
            } else if (inPlist && reader.name() == u"plist") {
                inPlist = false;
            }
            break;
        case QXmlStreamReader::Characters:
            // Indentation between elements is accepted; other text belongs inside a scalar
            // element, where elementText() would have consumed it.
            if (!reader.isWhitespace()) {
                return fail(QStringLiteral("text outside a value"));
            }
            break;
        case QXmlStreamReader::EntityReference:
            return fail(QStringLiteral("unresolved entity &%1;").arg(reader.name()));
        default:
            break;
        }
    }
    // Checked before completeness, so that broken XML is reported with its own reason and line
    // even if the root value was already finished.
    if (reader.hasError()) {
        return fail(
            QStringLiteral("not a property list: %1 at line %2").arg(reader.errorString()).arg(reader.lineNumber()));
    }
    // Well-formed XML can still hold no value, as an empty plist element does.
    if (!tree.complete()) {
        return fail(QStringLiteral("not a property list: no value"));
    }
    return true;
}
