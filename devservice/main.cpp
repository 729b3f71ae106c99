// SPDX-License-Identifier: GPL-3.0-or-later
// zeph-devservice: a local stand-in for the distribution service, over HTTPS on loopback.
#include "Certificates.h"
#include "ConnectionWatch.h"
#include "Service.h"
#include "service/Configuration.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <httplib.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Runs the service as one process, from its command line to its stop. It checks the arguments,
// opens the service on the data folder, makes the optional seed account, then sets up a plain or
// TLS server and binds it before printing the address. The order matters: stop signals are blocked
// before the worker and stopper threads start, and routes and limits are set before listening
// begins. The main thread then stays in the listen call until the server is stopped, usually by
// the stopper thread. Bad arguments exit with 2, a failed set-up with 1, a finished run with 0.
constexpr auto kSynopsis = "usage: zeph-devservice --data DIR [--listen HOST:PORT] [--http]\n"
                           "                       [--default-api-key KEY] [--seed-user EMAIL:PASSWORD[:NAME]]\n"
                           "                       [--newest-version VERSION] [--download-url URL]\n"
                           "                       [--max-upload BYTES] [--header-timeout SECONDS]\n"
                           "                       [--read-timeout SECONDS]\n";

// Enough that a handful of slow or idle connections leave workers for everyone else.
constexpr size_t kWorkers = 64;
// Shared by the connection watch and the server's keep-alive time-out, so that both work with the
// same figure.
constexpr int kKeepAliveSeconds = 2;

// Ends the process, so code after a refused check can rely on the value being good.
[[noreturn]] void refuse(const std::string& message)
{
    std::fprintf(stderr, "zeph-devservice: %s\n%s", message.c_str(), kSynopsis);
    std::exit(2);
}

// Qt's conversion accepts a leading plus, so signs are refused separately. On failure the target
// is left untouched; empty text and numbers beyond 64 bits fail too.
bool parseNumber(const QString& text, std::uint64_t* value)
{
    bool ok = false;
    const qulonglong number = text.toULongLong(&ok);
    if (!ok || text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) {
        return false;
    }
    *value = number;
    return true;
}

// Uppercase digits are refused: "AB" in an otherwise good key fails the check.
bool validApiKey(const std::string& key)
{
    return key.size() == 32 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}
} // namespace

int main(int argc, char** argv)
{
    // API keys, tokens and install passwords live in the data folder: nothing in it is for others.
    umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zeph-devservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A local stand-in for the distribution service. Serves the API under /apiv1/, the upload\n"
                       "endpoint /apiv1/app/upload and the pages /help, /about/termofservice and /<short link>.\n"
                       "Port 0 picks a free port. On first start a CA and a server certificate for 127.0.0.1 and\n"
                       "localhost are made in DIR; clients trust the CA file that is printed. Without\n"
                       "--default-api-key the program's configured default API key is taken (zeph.conf, the\n"
                       "user's zeph.conf, ZEPH_DEFAULT_API_KEY). Stops on SIGTERM or SIGINT."));
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Shows this help."));
    const QCommandLineOption data(
        QStringLiteral("data"), QStringLiteral("The data folder (made with mode 0700)."), QStringLiteral("DIR"));
    const QCommandLineOption listen(QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default 127.0.0.1:0)."), QStringLiteral("HOST:PORT"),
        QStringLiteral("127.0.0.1:0"));
    const QCommandLineOption http(QStringLiteral("http"), QStringLiteral("Plain HTTP instead of HTTPS."));
    const QCommandLineOption apiKey(QStringLiteral("default-api-key"),
        QStringLiteral("The program's built-in API key (32 lowercase hexadecimal characters)."), QStringLiteral("KEY"));
    const QCommandLineOption seedUser(QStringLiteral("seed-user"),
        QStringLiteral("Makes this account unless it exists."), QStringLiteral("EMAIL:PASSWORD[:NAME]"));
    const QCommandLineOption newestVersion(QStringLiteral("newest-version"),
        QStringLiteral("Answered by the version check when newer than the caller's."), QStringLiteral("VERSION"));
    const QCommandLineOption downloadUrl(QStringLiteral("download-url"),
        QStringLiteral("Download address of the newest version."), QStringLiteral("URL"));
    const QCommandLineOption maxUpload(
        QStringLiteral("max-upload"), QStringLiteral("Largest package accepted."), QStringLiteral("BYTES"));
    const QCommandLineOption headerTimeout(QStringLiteral("header-timeout"),
        QStringLiteral("Time a connection has for the TLS handshake, request line and headers (default 10)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption readTimeout(QStringLiteral("read-timeout"),
        QStringLiteral("Time one read of a connection may wait for data; a body that stops for longer is answered "
                       "with 400 (default 30)."),
        QStringLiteral("SECONDS"));
    parser.addOptions({ help, data, listen, http, apiKey, seedUser, newestVersion, downloadUrl, maxUpload,
        headerTimeout, readTimeout });
    // parse() reports errors instead of exiting by itself as process() does, so that bad options
    // get the same message form and exit code as the checks below.
    if (!parser.parse(QCoreApplication::arguments())) {
        refuse(parser.errorText().toStdString());
    }
    // Comes before the checks on values, so that --help works without --data or a configured key.
    if (parser.isSet(help)) {
        // The synopsis in place of the parser's own "Usage:" line.
        const QString text = parser.helpText();
        std::fputs(kSynopsis, stdout);
        // Everything before the first newline is dropped, which is the parser's usage line; the
        // newline itself stays and separates the two texts.
        std::fputs(text.mid(text.indexOf(QLatin1Char('\n'))).toStdString().c_str(), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        refuse("unknown argument " + parser.positionalArguments().first().toStdString());
    }

    devservice::Options options;
    options.dataDir = parser.value(data).toStdString();
    // The configuration is consulted only when the option is absent; an option given with an empty
    // value is not replaced and fails validApiKey.
    options.defaultApiKey = parser.isSet(apiKey) ? parser.value(apiKey).toStdString()
                                                 : Configuration::instance().defaultApiKey.toStdString();
    options.newestVersion = parser.value(newestVersion).toStdString();
    options.downloadUrl = parser.value(downloadUrl).toStdString();
    // Without the option, the default held by Options stays in force.
    if (parser.isSet(maxUpload) && !parseNumber(parser.value(maxUpload), &options.maxUpload)) {
        refuse("--max-upload takes a number of bytes");
    }
    std::uint64_t headerSeconds = 10;
    if (parser.isSet(headerTimeout) && (!parseNumber(parser.value(headerTimeout), &headerSeconds) || !headerSeconds)) {
        refuse("--header-timeout takes a number of seconds");
    }
    std::uint64_t readSeconds = 30;
    // Zero would leave no time to wait at all. The ceiling also keeps the later conversion to
    // milliseconds small.
    if (parser.isSet(readTimeout)
        && (!parseNumber(parser.value(readTimeout), &readSeconds) || !readSeconds || readSeconds > 3600)) {
        refuse("--read-timeout takes a number of seconds (at most 3600)");
    }
    // An absent option and an empty value both give an empty string here, so one test covers them.
    if (options.dataDir.empty()) {
        refuse("--data DIR is needed");
    }
    if (!validApiKey(options.defaultApiKey)) {
        refuse(parser.isSet(apiKey) ? "--default-api-key must be 32 lowercase hexadecimal characters"
                                    : "the configured default API key (default_api_key in zeph.conf, or "
                                      "ZEPH_DEFAULT_API_KEY) must be 32 lowercase hexadecimal characters");
    }
    const std::string address = parser.value(listen).toStdString();
    // The last colon splits the address, so a host may contain colons itself: "::1:8080" gives
    // host "::1" and port 8080.
    const size_t colon = address.rfind(':');
    std::uint64_t port = 0;
    if (colon == std::string::npos || !parseNumber(QString::fromStdString(address.substr(colon + 1)), &port)
        || port > 65535) {
        refuse("--listen takes HOST:PORT");
    }
    const std::string host = address.substr(0, colon);

    std::error_code ec;
    std::filesystem::create_directories(options.dataDir, ec);
    // Made absolute before the service and the certificate set-up receive it, so both work from
    // the same full path.
    options.dataDir = std::filesystem::absolute(options.dataDir).string();

    // SIGTERM and SIGINT are taken by one thread that stops the server.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // New threads inherit this mask, so it has to be set before any are started here. A thread
    // that left these signals unblocked could take one, and its default action would end the
    // process without the orderly stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a connection the client has closed then fails with an error instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    devservice::Service service(options);
    std::string error;
    if (!service.open(&error)) {
        std::fprintf(stderr, "zeph-devservice: %s\n", error.c_str());
        return 1;
    }
    // Done before the server listens, so the account is there for the first request.
    if (parser.isSet(seedUser)) {
        const std::string seed = parser.value(seedUser).toStdString();
        const size_t first = seed.find(':');
        const size_t second = first == std::string::npos ? std::string::npos : seed.find(':', first + 1);
        const std::string email = seed.substr(0, first);
        const std::string password = first == std::string::npos
            ? std::string()
            : seed.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        const std::string name
            = second == std::string::npos ? email.substr(0, email.find('@')) : seed.substr(second + 1);
        if (!service.seedUser(email, password, name, &error)) {
            std::fprintf(stderr, "zeph-devservice: --seed-user: %s\n", error.c_str());
            return 2;
        }
    }

    std::unique_ptr<httplib::Server> server;
    if (parser.isSet(http)) {
        server = std::make_unique<httplib::Server>();
    } else {
        devservice::CertificatePaths paths;
        if (!devservice::ensureCertificates(options.dataDir, &paths, &error)) {
            std::fprintf(stderr, "zeph-devservice: %s\n", error.c_str());
            return 1;
        }
        // The constructor loads both files, so they must exist by now. It does not throw when
        // loading fails; is_valid() below tells.
        server = std::make_unique<httplib::SSLServer>(paths.certFile.c_str(), paths.keyFile.c_str());
        std::printf("zeph-devservice: ca %s\n", paths.caFile.c_str());
    }
    if (!server->is_valid()) {
        std::fprintf(stderr, "zeph-devservice: the server could not be set up\n");
        return 1;
    }
    // Over HTTPS and plain HTTP alike: the head of every request has its deadline.
    devservice::ConnectionWatch watch { std::chrono::seconds(headerSeconds), std::chrono::seconds(kKeepAliveSeconds) };
    server->new_task_queue = [&watch] { return watch.newTaskQueue(kWorkers); };
    // The limit applies to the whole request body, so 1 MiB is added for the form's text fields
    // and part headers around a package of the largest size.
    server->set_payload_max_length(static_cast<size_t>(options.maxUpload) + (1u << 20));
    // Per read: a connection that sends nothing is let go; the whole head has its own deadline.
    // The library may wait up to three times its time-out for one read (the socket's own time-out,
    // a wait for data, a last read), so it is given a third: a body that stops is answered within
    // the read time-out.
    server->set_read_timeout(std::chrono::milliseconds(readSeconds * 1000 / 3));
    server->set_write_timeout(30, 0);
    // Idle kept-alive connections hold a worker until this time-out; a stop lets them go at once.
    server->set_keep_alive_timeout(kKeepAliveSeconds);
    server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
        devservice::ConnectionWatch::answered();
        // Paths only: query strings and bodies may carry keys.
        std::fprintf(stderr, "zeph-devservice: %s %s %s -> %d\n", req.remote_addr.c_str(), req.method.c_str(),
            req.path.c_str(), res.status);
    });
    service.install(*server);

    // The two calls report differently, one with the port or a negative number, the other with a
    // bool; both are brought to a port number or -1. Binding apart from listening makes the chosen
    // port known before any request is served.
    const int bound = port == 0 ? server->bind_to_any_port(host)
                                : (server->bind_to_port(host, static_cast<int>(port)) ? static_cast<int>(port) : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "zeph-devservice: cannot listen on %s\n", address.c_str());
        return 1;
    }
    // With port 0 the real number exists only after binding.
    watch.setPort(bound);
    std::printf("zeph-devservice: listening %s://%s:%d\n", parser.isSet(http) ? "http" : "https", host.c_str(), bound);
    // Standard output is buffered in blocks when it is a pipe, so a program waiting for this line
    // would not see it without the flush.
    std::fflush(stdout);

    // The signal set is copied, while the server and the watch are held by reference and must
    // outlive this thread.
    std::thread stopper([&server, &watch, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        server->stop();
        watch.stopping();
    });
    // Blocks for as long as the server runs.
    const bool ok = server->listen_after_bind();
    if (!ok && server->is_running()) {
        std::fprintf(stderr, "zeph-devservice: the server stopped with an error\n");
    }
    // listen_after_bind also returns when the stop came from elsewhere: wake the stopper with a
    // stop signal of the process's own, which only its sigwait can take (every thread blocks it).
    ::kill(::getpid(), SIGTERM);
    // Must come before the server and the watch are destroyed, and a std::thread destroyed while
    // joinable ends the program. After a stop by signal, the extra SIGTERM stays pending and
    // blocked, which does no harm.
    stopper.join();
    std::fprintf(stderr, "zeph-devservice: stopped\n");
    return 0;
}
