// SPDX-License-Identifier: GPL-3.0-or-later
// zeph-devservice: a local stand-in for the distribution service, over HTTPS on loopback.
#include "Certificates.h"
#include "Service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <httplib.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>

namespace {
void usage(FILE* out)
{
    std::fputs("usage: zeph-devservice --data DIR [--listen HOST:PORT] [--http]\n"
               "                       [--default-api-key KEY] [--seed-user EMAIL:PASSWORD[:NAME]]\n"
               "                       [--newest-version VERSION] [--download-url URL] [--max-upload BYTES]\n"
               "\n"
               "Serves the API under /apiv1/, the upload endpoint /apiv1/app/upload and the pages\n"
               "/help, /about/termofservice and /<short link>. Port 0 picks a free port. On first\n"
               "start a CA and a server certificate for 127.0.0.1 and localhost are made in DIR;\n"
               "clients trust the CA file that is printed. The default API key may also come from\n"
               "ZEPH_DEFAULT_API_KEY. Stops on SIGTERM or SIGINT.\n",
        out);
}

bool parseSize(const char* text, std::uint64_t* value)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (errno || end == text || *end || text[0] == '-') {
        return false;
    }
    *value = number;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    devservice::Options options;
    std::string listen = "127.0.0.1:0";
    std::string seedUser;
    bool plainHttp = false;
    if (const char* key = std::getenv("ZEPH_DEFAULT_API_KEY")) {
        options.defaultApiKey = key;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zeph-devservice: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            *out = argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--data") {
            value(&options.dataDir);
        } else if (arg == "--listen") {
            value(&listen);
        } else if (arg == "--http") {
            plainHttp = true;
        } else if (arg == "--default-api-key") {
            value(&options.defaultApiKey);
        } else if (arg == "--seed-user") {
            value(&seedUser);
        } else if (arg == "--newest-version") {
            value(&options.newestVersion);
        } else if (arg == "--download-url") {
            value(&options.downloadUrl);
        } else if (arg == "--max-upload") {
            std::string text;
            value(&text);
            if (!parseSize(text.c_str(), &options.maxUpload)) {
                std::fprintf(stderr, "zeph-devservice: --max-upload takes a number of bytes\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "zeph-devservice: unknown argument %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (options.dataDir.empty()) {
        std::fprintf(stderr, "zeph-devservice: --data DIR is needed\n");
        return 2;
    }
    if (options.defaultApiKey.size() != 32
        || options.defaultApiKey.find_first_not_of("0123456789abcdef") != std::string::npos) {
        std::fprintf(stderr,
            "zeph-devservice: the default API key (--default-api-key or ZEPH_DEFAULT_API_KEY) "
            "must be 32 lowercase hexadecimal characters\n");
        return 2;
    }
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "zeph-devservice: --listen takes HOST:PORT\n");
        return 2;
    }
    const std::string host = listen.substr(0, colon);
    const int port = std::atoi(listen.c_str() + colon + 1);

    std::error_code ec;
    std::filesystem::create_directories(options.dataDir, ec);
    options.dataDir = std::filesystem::absolute(options.dataDir).string();

    // SIGTERM and SIGINT are taken by one thread that stops the server.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    devservice::Service service(options);
    std::string error;
    if (!service.open(&error)) {
        std::fprintf(stderr, "zeph-devservice: %s\n", error.c_str());
        return 1;
    }
    if (!seedUser.empty()) {
        const size_t first = seedUser.find(':');
        const size_t second = first == std::string::npos ? std::string::npos : seedUser.find(':', first + 1);
        const std::string email = seedUser.substr(0, first);
        const std::string password = first == std::string::npos
            ? std::string()
            : seedUser.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        const std::string name
            = second == std::string::npos ? email.substr(0, email.find('@')) : seedUser.substr(second + 1);
        if (!service.seedUser(email, password, name, &error)) {
            std::fprintf(stderr, "zeph-devservice: --seed-user: %s\n", error.c_str());
            return 2;
        }
    }

    std::unique_ptr<httplib::Server> server;
    if (plainHttp) {
        server = std::make_unique<httplib::Server>();
    } else {
        devservice::CertificatePaths paths;
        if (!devservice::ensureCertificates(options.dataDir, &paths, &error)) {
            std::fprintf(stderr, "zeph-devservice: %s\n", error.c_str());
            return 1;
        }
        server = std::make_unique<httplib::SSLServer>(paths.certFile.c_str(), paths.keyFile.c_str());
        std::printf("zeph-devservice: ca %s\n", paths.caFile.c_str());
    }
    if (!server->is_valid()) {
        std::fprintf(stderr, "zeph-devservice: the server could not be set up\n");
        return 1;
    }
    server->set_payload_max_length(static_cast<size_t>(options.maxUpload) + (1u << 20));
    server->set_read_timeout(30, 0);
    server->set_write_timeout(30, 0);
    // Idle kept-alive connections hold a worker until this time-out, and a stop waits for them.
    server->set_keep_alive_timeout(2);
    server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
        // Paths only: query strings and bodies may carry keys.
        std::fprintf(stderr, "zeph-devservice: %s %s %s -> %d\n", req.remote_addr.c_str(), req.method.c_str(),
            req.path.c_str(), res.status);
    });
    service.install(*server);

    const int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "zeph-devservice: cannot listen on %s\n", listen.c_str());
        return 1;
    }
    std::printf("zeph-devservice: listening %s://%s:%d\n", plainHttp ? "http" : "https", host.c_str(), bound);
    std::fflush(stdout);

    std::thread stopper([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server->stop();
    });
    const bool ok = server->listen_after_bind();
    if (!ok && server->is_running()) {
        std::fprintf(stderr, "zeph-devservice: the server stopped with an error\n");
    }
    // listen_after_bind also returns when the stop came from elsewhere: wake the stopper.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    std::fprintf(stderr, "zeph-devservice: stopped\n");
    return 0;
}
