// SPDX-License-Identifier: GPL-3.0-or-later
// Helper of bench/history: fills a history with N uploads, then times the history pane's
// opening to its first paint and a search with its repaint, against the same queries run
// straight through sqlite3 (statement prepared, rows stepped, nothing shown). "fill" and
// "login" prepare the history that the script lists with `zeph-uploader history --json`.
#include "account/SRLoginModel.h"
#include "history/SLHistoryViewController.h"
#include "history/UploadHistory.h"
#include "history/UploadHistoryModel.h"
#include "platform/DefaultsStore.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <vector>

namespace {

const QString kAccount = QStringLiteral("0123456789abcdef0123456789abcdef");

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QByteArray icon(int hue)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv(hue, 160, 220));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

bool fill(const QString& path, int entries)
{
    UploadHistory history(path);
    std::vector<QByteArray> icons;
    for (int i = 0; i < 50; ++i) {
        icons.push_back(icon(i * 7));
    }
    const QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC);
    // Written in pieces, so that a million uploads do not sit in memory at once.
    constexpr int kPiece = 20'000;
    QList<UploadRecord> records;
    records.reserve(std::min(entries, kPiece));
    for (int i = 0; i < entries; ++i) {
        // 500 apps, each uploaded about 200 times over the years.
        UploadRecord r;
        r.account = kAccount;
        r.uploadedAt = start.addSecs(qint64(i) * 600);
        const int app = i * 7919 % 500;
        static const QStringList names { QStringLiteral("Example App %1"), QStringLiteral("天气预报 %1"),
            QStringLiteral("Notes %1"), QStringLiteral("快递查询 %1") };
        r.appName = names.at(app % names.size()).arg(app);
        r.identifier = QStringLiteral("com.example.team%1.app%2").arg(app % 20).arg(app);
        r.version = QStringLiteral("%1.%2.%3").arg(1 + i / 20000).arg(i / 1000 % 20).arg(i % 10);
        r.build = QString::number(1000 + i);
        r.platform = app % 3 ? QStringLiteral("ios") : QStringLiteral("android");
        r.icon = icons[size_t(app % 50)];
        r.fileName = QStringLiteral("App%1-%2.ipa").arg(app).arg(r.build);
        r.filePath = QStringLiteral("/home/dev/builds/") + r.fileName;
        r.fileSize = 40'000'000 + i;
        r.sha256 = QByteArray(64, 'c');
        r.pageUrl = QStringLiteral("https://zeph.example/app%1").arg(app);
        r.shortLink = QStringLiteral("app%1").arg(app);
        r.installType = 1 + app % 3;
        r.description = QStringLiteral("Nightly build %1 with the latest fixes").arg(i);
        r.durationMs = 30'000 + i % 5000;
        if (i % 13 == 5) {
            r.outcome = UploadRecord::Failed;
            r.message = QStringLiteral("短链接已被占用");
            r.pageUrl.clear();
        } else if (i % 29 == 7) {
            r.outcome = UploadRecord::MayBePublished;
        }
        records << r;
        if (records.size() == kPiece || i + 1 == entries) {
            if (!history.addAll(records)) {
                return false;
            }
            records.clear();
        }
    }
    return true;
}

/** The same first page and search as the model, straight through sqlite3. */
double sqliteQuery(const QString& path, const QByteArray& pattern)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QByteArray sql = "SELECT u.*, i.png FROM uploads u LEFT JOIN icons i ON i.key = u.icon_key WHERE u.account = ?1";
    if (!pattern.isEmpty()) {
        sql += " AND instr(u.search_key, ?2) > 0";
    }
    sql += " ORDER BY u.uploaded_at DESC, u.id DESC LIMIT 100;";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr);
    const QByteArray account = kAccount.toUtf8();
    sqlite3_bind_text(statement, 1, account.constData(), int(account.size()), SQLITE_STATIC);
    if (!pattern.isEmpty()) {
        sqlite3_bind_text(statement, 2, pattern.constData(), int(pattern.size()), SQLITE_STATIC);
    }
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ++rows;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return rows > 0 ? ms : -1;
}

/** Runs the event loop until the list has asked for the rows it shows (or knows there are none). */
void settle(SLHistoryViewController* view)
{
    QElapsedTimer limit;
    limit.start();
    UploadHistoryModel* model = view->model();
    while (model->rowCount() == 0 && model->canFetchMore({}) && limit.elapsed() < 5000) {
        QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "login") == 0) {
        // bench_history login: the account of the filled history signed in (ZEPH_DEFAULTS_FILE says where).
        SRLoginModel::setLoginWithUId(kAccount, QStringLiteral("0123456789abcdef0123456789abcdef"), {});
        DefaultsStore::standard().sync();
        return SRLoginModel::isLogged() ? 0 : 1;
    }
    if (argc == 4 && qstrcmp(argv[1], "fill") == 0) {
        // bench_history fill PATH ENTRIES: a history to look at in the program (account 0123…cdef).
        return fill(QString::fromLocal8Bit(argv[2]), std::max(1, atoi(argv[3]))) ? 0 : 1;
    }
    const int entries = argc > 1 ? std::max(1, atoi(argv[1])) : 100'000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 15;
    // A term found in a few hundred of the uploads, so the search reads the whole table.
    const QString term = QStringLiteral("app417");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    QElapsedTimer timer;
    timer.start();
    if (!fill(path, entries)) {
        std::fprintf(stderr, "history: cannot fill the history\n");
        return 1;
    }
    std::printf("history: %d entries written in %lld ms (%.1f MB)\n", entries, timer.elapsed(),
        double(QFileInfo(path).size() + QFileInfo(path + "-wal").size()) / 1e6);

    std::vector<double> open;
    std::vector<double> search;
    std::vector<double> sqliteOpen;
    std::vector<double> sqliteSearch;
    int shown = 0;
    int found = 0;
    for (int run = 0; run < runs; ++run) {
        sqliteOpen.push_back(sqliteQuery(path, {}));
        sqliteSearch.push_back(sqliteQuery(path, term.toUtf8()));

        timer.restart();
        auto history = std::make_unique<UploadHistory>(path);
        auto view = std::make_unique<SLHistoryViewController>(history.get(), kAccount);
        view->resize(420, 480);
        view->show();
        // The list reads its first page when it first lays out, from the event loop, as in the program.
        settle(view.get());
        view->grab();
        open.push_back(double(timer.nsecsElapsed()) / 1e6);
        shown = view->model()->rowCount();

        timer.restart();
        view->searchField()->setText(term);
        view->applySearch();
        settle(view.get());
        view->grab();
        search.push_back(double(timer.nsecsElapsed()) / 1e6);
        found = view->model()->rowCount();

        view->searchField()->clear();
        view->applySearch();
    }
    if (shown == 0 || found == 0) {
        std::fprintf(stderr, "history: nothing shown (%d rows) or found (%d rows)\n", shown, found);
        return 1;
    }
    std::printf("history: open and first paint median %.1f ms (%d rows read), sqlite3 first page %.1f ms\n",
        median(open), shown, median(sqliteOpen));
    std::printf("history: search \"%s\" and repaint median %.1f ms (%d rows read), sqlite3 same query %.1f ms\n",
        qPrintable(term), median(search), found, median(sqliteSearch));
    std::printf("history: %d runs each, warm cache, offscreen\n", runs);
    std::printf("history: open_ms=%.1f search_ms=%.1f sqlite_open_ms=%.1f sqlite_search_ms=%.1f entries=%d\n",
        median(open), median(search), median(sqliteOpen), median(sqliteSearch), entries);
    return 0;
}
