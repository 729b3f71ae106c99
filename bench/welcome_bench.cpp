// SPDX-License-Identifier: GPL-3.0-or-later
// Helper of bench/welcome:
//   login DEFAULTS_FILE       stores a signed-in user in a defaults file, so the program opens on the welcome view
//   hello                     a Qt hello-world that says when its first window is painted, the reference
//   time RUNS EMPTY FULL PROGRAM [ARGS...]
//                             starts PROGRAM RUNS times each with ZEPH_ARCHIVE_FOLDER=EMPTY and =FULL, and the
//                             hello-world as often, alternating, and prints the times to the first window and
//                             to the filled list (milliseconds since the start, as the parent saw its lines)
#include "account/SRLoginModel.h"
#include "platform/DefaultsStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
constexpr auto kFirstWindow = "First window shown";
constexpr auto kListed = "Recent builds listed";

class HelloLabel final : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            // Said as the program says it: in the event loop's next turn after the first paint.
            QTimer::singleShot(0, [] { std::fprintf(stderr, "hello: %s\n", kFirstWindow); });
        }
        return QLabel::event(event);
    }

private:
    bool m_painted = false;
};

struct Times
{
    std::optional<double> firstWindow;
    std::optional<double> listed;
};

/** Runs @p argv with @p extraEnv, reads its stderr until both lines came (or 60 s), then ends it. */
Times runOnce(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, bool wantList)
{
    int pipes[2];
    if (::pipe2(pipes, O_CLOEXEC) != 0) {
        return {};
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        env.emplace_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipes[1], 2);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipes[1]);
    Times times;
    std::string buffer;
    while (clock.elapsed() < 60000 && !(times.firstWindow && (!wantList || times.listed))) {
        pollfd fd { pipes[0], POLLIN, 0 };
        if (::poll(&fd, 1, 100) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t n = ::read(pipes[0], chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        const double at = double(clock.nsecsElapsed()) / 1e6;
        buffer.append(chunk, size_t(n));
        if (!times.firstWindow && buffer.find(kFirstWindow) != std::string::npos) {
            times.firstWindow = at;
        }
        if (!times.listed && buffer.find(kListed) != std::string::npos) {
            times.listed = at;
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(pipes[0]);
    return times;
}

void print(const char* name, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        std::printf("%s - - -\n", name);
        return;
    }
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("%s %.1f %.1f %.1f\n", name, values.front(), median, values.back());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "login") == 0) {
        QCoreApplication app(argc, argv);
        DefaultsStore::useFile(QString::fromLocal8Bit(argv[2]));
        SRLoginModel::setLoginWithUId(QString(32, QLatin1Char('b')), QStringLiteral("0123456789abcdef0123456789abcdef"),
            { { QStringLiteral("userName"), QStringLiteral("bench") },
                { QStringLiteral("userEmail"), QStringLiteral("bench@example.org") } });
        DefaultsStore::standard().setValue(QStringLiteral("isLaunched"), QStringLiteral("1"));
        return DefaultsStore::standard().sync() ? 0 : 1;
    }
    if (argc >= 2 && std::strcmp(argv[1], "hello") == 0) {
        QApplication app(argc, argv);
        HelloLabel label(QStringLiteral("Hello"));
        label.resize(720, 520);
        label.show();
        return QApplication::exec();
    }
    if (argc < 6 || std::strcmp(argv[1], "time") != 0) {
        std::fprintf(stderr, "usage: bench_welcome login FILE | hello | time RUNS EMPTY FULL PROGRAM [ARGS...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[2]);
    const std::string empty = argv[3];
    const std::string full = argv[4];
    std::vector<std::string> program(argv + 5, argv + argc);
    const std::vector<std::string> hello { argv[0], "hello" };

    std::vector<double> emptyWindow, fullWindow, fullList, emptyList, helloWindow;
    int missing = 0;
    for (int run = 0; run < runs; ++run) {
        const Times e = runOnce(program, { "ZEPH_ARCHIVE_FOLDER=" + empty }, true);
        const Times f = runOnce(program, { "ZEPH_ARCHIVE_FOLDER=" + full }, true);
        const Times h = runOnce(hello, {}, false);
        if (!e.firstWindow || !e.listed || !f.firstWindow || !f.listed || !h.firstWindow) {
            ++missing;
            continue;
        }
        emptyWindow.push_back(*e.firstWindow);
        emptyList.push_back(*e.listed);
        fullWindow.push_back(*f.firstWindow);
        fullList.push_back(*f.listed);
        helloWindow.push_back(*h.firstWindow);
    }
    // One line per figure: name min median max.
    print("empty_first_window_ms", emptyWindow);
    print("empty_list_ms", emptyList);
    print("full_first_window_ms", fullWindow);
    print("full_list_ms", fullList);
    print("hello_first_window_ms", helloWindow);
    std::printf("missing_runs %d 0 0\n", missing);
    return missing == runs ? 1 : 0;
}
