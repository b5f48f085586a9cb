// kvsim as a child process of a test: started with its arguments, ready once
// it has printed its first endpoint line, stopped with SIGTERM (its normal
// end) by the destructor or Stop, which gives its exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

class KvsimProcess {
public:
    // Upper bound of the wait for the first line; normally over at once.
    static constexpr int kReadyTimeoutMs = 10000;

    KvsimProcess(const std::string& program, std::vector<std::string> args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_Pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_Pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        while (m_Pid != 0 && m_FirstLine.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            char chunk[256];
            if (poll(&p, 1, kReadyTimeoutMs) <= 0) break;
            const ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            m_FirstLine.append(chunk, static_cast<size_t>(n));
        }
        close(out[0]);
    }
    ~KvsimProcess() { Stop(); }
    KvsimProcess(const KvsimProcess&) = delete;
    KvsimProcess& operator=(const KvsimProcess&) = delete;

    bool Started() const { return m_Pid != 0; }
    // What it printed first: "kvsim: <endpoint> (model <name>)".
    const std::string& FirstLine() const { return m_FirstLine; }
    // Sends SIGTERM and waits; the wait status, or -1 when it was not running.
    int Stop() {
        if (m_Pid == 0) return m_Status;
        kill(m_Pid, SIGTERM);
        if (waitpid(m_Pid, &m_Status, 0) != m_Pid) m_Status = -1;
        m_Pid = 0;
        return m_Status;
    }

private:
    pid_t m_Pid = 0;
    int m_Status = -1;
    std::string m_FirstLine;
};
