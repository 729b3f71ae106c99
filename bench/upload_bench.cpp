// SPDX-License-Identifier: GPL-3.0-or-later
// Uploads one package with the program's own upload client, for bench/upload.
// usage: bench_upload URL FILE CA_FILE [NAME=VALUE ...]
#include "upload/UploadForm.h"
#include "upload/Uploader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <curl/curl.h>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    // libcurl wants its global setup done before other threads use it, so this comes ahead of the
    // Qt application and the uploader.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() < 4) {
        err << "usage: bench_upload URL FILE CA_FILE [NAME=VALUE ...]\n";
        return 2;
    }
    UploadRequest request;
    request.url = QUrl(args[1]);
    request.filePath = args[2];
    request.fileName = UploadForm::fileName(args[2]);
    request.contentType = UploadForm::contentType(request.fileName);
    for (qsizetype i = 4; i < args.size(); ++i) {
        // Splits at the first equals sign only, so a value may contain more of them: note=a=b
        // becomes the field note with the value a=b.
        const qsizetype equals = args[i].indexOf('=');
        request.fields.append({ args[i].left(equals), args[i].mid(equals + 1) });
    }
    Uploader uploader;
    uploader.setCaCertificates(args[3]);
    qint64 reports = 0;
    QObject::connect(&uploader, &Uploader::progress, &app, [&reports](qint64, qint64) { ++reports; });
    // Stays at failure until the finished handler has seen a good answer.
    int status = 1;
    QElapsedTimer clock;
    QObject::connect(&uploader, &Uploader::finished, &app, [&](const UploadResult& result) {
        const QVariantMap& answer = result.answer;
        const QString& error = result.error;
        // Taken first, so that the resource query and the printing are not counted in the upload
        // time.
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        QTextStream out(stdout);
        // An answer without a code converts to 0, so it counts as success as long as the error
        // text is empty too.
        if (!error.isEmpty() || answer.value("code").toInt() != 0) {
            err << "upload failed: " << error << " " << answer.value("message").toString() << "\n";
        } else {
            status = 0;
        }
        // Printed for failed uploads as well; the exit code tells them apart.
        out << "seconds=" << QString::number(seconds, 'f', 3) << " peak_rss_kb=" << usage.ru_maxrss
            << " progress_reports=" << reports << "\n";
        QCoreApplication::exit(status);
    });
    // Both signals are connected by now, and the clock starts just before the upload so that the
    // handler measures the whole of it.
    clock.start();
    uploader.start(request);
    return QCoreApplication::exec() == 0 ? 0 : status;
}
