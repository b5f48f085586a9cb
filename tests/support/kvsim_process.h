// The kvsim executable as a child process for tests: started with the given
// options, ready once it has printed its first endpoint line, ended with
// SIGTERM (so it saves its --state) when the object goes.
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
    // Longest wait for the endpoint line; normally a few milliseconds.
    static constexpr int kStartTimeoutMs = 10000;

    KvsimProcess(const std::string& executable, std::vector<std::string> args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        args.insert(args.begin(), executable);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_Pid, executable.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        while (m_Pid > 0 && m_FirstLine.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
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

    // True once the simulator is serving.
    bool Ready() const { return m_Pid > 0 && m_FirstLine.find('\n') != std::string::npos; }
    const std::string& FirstLine() const { return m_FirstLine; }

    // SIGTERM and wait; the exit status (-1 when it did not exit normally).
    int Stop() {
        if (m_Pid <= 0) return m_Status;
        ::kill(m_Pid, SIGTERM);
        int status = 0;
        m_Status = ::waitpid(m_Pid, &status, 0) == m_Pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_Pid = -1;
        return m_Status;
    }

private:
    pid_t m_Pid = -1;
    int m_Status = -1;
    std::string m_FirstLine;
};
