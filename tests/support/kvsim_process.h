// Runs the kvsim executable as a child process for a test: starts it with
// the given arguments, waits until it has printed its first endpoint line
// (so it is listening), and stops it with SIGTERM, as a user's Ctrl-C would,
// collecting its exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

class KvsimProcess {
public:
    // Upper bound of the start-up wait; normally over in milliseconds.
    static constexpr int kStartWaitMs = 10000;

    KvsimProcess(const std::string& path, std::vector<std::string> args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_Pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
        while (m_Pid > 0 && m_FirstLine.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{out[0], POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char chunk[256];
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            m_FirstLine.append(chunk, static_cast<size_t>(n));
        }
        ::close(out[0]);
    }
    ~KvsimProcess() { Stop(); }
    KvsimProcess(const KvsimProcess&) = delete;
    KvsimProcess& operator=(const KvsimProcess&) = delete;

    // True once kvsim said it is serving.
    bool Ready() const { return m_Pid > 0 && m_FirstLine.rfind("kvsim: ", 0) == 0; }
    const std::string& FirstLine() const { return m_FirstLine; }

    // SIGTERM, then the exit status (-1: killed by a signal or not running).
    int Stop() {
        if (m_Pid <= 0) return m_Status;
        ::kill(m_Pid, SIGTERM);
        int status = 0;
        if (::waitpid(m_Pid, &status, 0) == m_Pid && WIFEXITED(status)) m_Status = WEXITSTATUS(status);
        m_Pid = -1;
        return m_Status;
    }

private:
    pid_t m_Pid = -1;
    int m_Status = -1;
    std::string m_FirstLine;
};
