// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryCommand.h"

#include "account/SRLoginModel.h"
#include "history/UploadHistory.h"

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <algorithm>
#include <array>

namespace {

bool isWide(char32_t c)
{
    // The wide ranges of East Asian Width that names in this list can hold: CJK, kana, Hangul, full-width forms.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF)
        || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF)
        || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
        || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

/** Tabs and line breaks of a description or name would break the table's rows. */
QString oneLine(QString text)
{
    for (QChar& ch : text) {
        if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator) {
            ch = u' ';
        }
    }
    return text;
}

QString padded(const QString& text, int width)
{
    return text + QString(std::max(0, width - HistoryCommand::displayWidth(text)), u' ');
}

QString outcomeCell(const UploadRecord& record)
{
    return UploadRecord::outcomeName(record.outcome);
}

} // namespace

int HistoryCommand::displayWidth(const QString& text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        width += isWide(c) ? 2 : 1;
    }
    return width;
}

QByteArray HistoryCommand::jsonLine(const UploadRecord& r)
{
    const QJsonObject object {
        { "id", r.id },
        { "uploadedAt", r.uploadedAt.toUTC().toString(Qt::ISODateWithMs) },
        { "appName", r.appName },
        { "identifier", r.identifier },
        { "version", r.version },
        { "build", r.build },
        { "platform", r.platform },
        { "fileName", r.fileName },
        { "filePath", r.filePath },
        { "fileSize", r.fileSize },
        { "sha256", QString::fromLatin1(r.sha256) },
        { "pageUrl", r.pageUrl },
        { "shortcut", r.shortLink },
        { "installType", r.installType },
        { "description", r.description },
        { "durationMs", r.durationMs },
        { "retries", r.retries },
        { "outcome", UploadRecord::outcomeName(r.outcome) },
        { "message", r.message },
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString HistoryCommand::table(const QList<UploadRecord>& records)
{
    using Row = std::array<QString, 5>;
    QList<Row> rows { { QStringLiteral("TIME"), QStringLiteral("NAME"), QStringLiteral("VERSION"),
        QStringLiteral("OUTCOME"), QStringLiteral("LINK") } };
    for (const UploadRecord& r : records) {
        rows.append({ r.uploadedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")), oneLine(r.appName),
            oneLine(r.versionText()), outcomeCell(r), oneLine(r.pageUrl) });
    }
    std::array<int, 5> widths {};
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], displayWidth(row[i]));
        }
    }
    QString text;
    for (const Row& row : rows) {
        QString line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += i + 1 < row.size() ? padded(row[i], widths[i]) + QStringLiteral("  ") : row[i];
        }
        text += line + u'\n';
    }
    return text;
}

QString HistoryCommand::parse(const QStringList& arguments, Options* options)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption limit(QStringLiteral("limit"), {}, QStringLiteral("N"));
    const QCommandLineOption app(QStringLiteral("app"), {}, QStringLiteral("ID"));
    parser.addOptions({ json, limit, app });
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (!parser.parse(QStringList { QStringLiteral("history") } + arguments)) {
        return parser.errorText();
    }
    if (!parser.positionalArguments().isEmpty()) {
        return QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
    }
    options->json = parser.isSet(json);
    if (parser.isSet(limit)) {
        bool ok = false;
        options->limit = parser.value(limit).toInt(&ok);
        if (!ok || options->limit < 1) {
            return QStringLiteral("--limit takes a whole number of at least 1");
        }
    }
    options->app = parser.value(app);
    return {};
}

QString HistoryCommand::usage()
{
    return QStringLiteral("Usage: zeph-uploader history [--json] [--limit N] [--app ID]\n"
                          "The signed-in user's uploads from this computer, newest first (20 unless --limit).\n"
                          "  --json      one JSON object per upload and line, instead of a table\n"
                          "  --limit N   at most N uploads\n"
                          "  --app ID    only the app with this bundle identifier or package name\n");
}

int HistoryCommand::runCommand(const QStringList& arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (arguments.contains(QLatin1String("--help"))) {
        out << usage();
        return Success;
    }
    Options options;
    const QString problem = parse(arguments, &options);
    if (!problem.isEmpty()) {
        err << "zeph-uploader: history: " << problem << '\n' << usage();
        return BadArguments;
    }
    return run(options, out, err);
}

int HistoryCommand::run(const Options& options, QTextStream& out, QTextStream& err)
{
    if (options.limit < 1) {
        err << "zeph-uploader: history: --limit takes a whole number of at least 1\n";
        return BadArguments;
    }
    if (!SRLoginModel::isLogged()) {
        err << "zeph-uploader: history: not signed in (the history is kept per account; sign in with the window or "
               "upload --email)\n";
        return NotSignedIn;
    }
    UploadHistory history(options.historyPath.isEmpty() ? UploadHistory::defaultPath() : options.historyPath);
    if (!history.isOpen()) {
        err << "zeph-uploader: history: cannot read the upload history at " << history.path() << "\n";
        return Failed;
    }
    if (history.isReadOnly()) {
        err << "zeph-uploader: history: written by a newer version of zeph-uploader; shown read-only\n";
    }
    UploadHistory::Query query;
    query.account = SRLoginModel::currentUid().toString();
    query.identifier = options.app;
    query.limit = options.limit;
    const QList<UploadRecord> records = history.list(query);
    if (options.json) {
        for (const UploadRecord& record : records) {
            out << QString::fromUtf8(jsonLine(record)) << '\n';
        }
    } else {
        out << table(records);
    }
    out.flush();
    return Success;
}
