// The simulator's pseudo-terminal.
#include "sim/sim_pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace kvsim {

namespace {

// This is the most read per wake-up. A host write larger than this reaches input over several
// calls.
constexpr size_t kReadChunk = 4096;

}  // namespace

// The reading thread is joined before the link is removed. The descriptors close afterwards, when
// the members are destroyed.
SimPtyLink::~SimPtyLink()
{
    Stop();
    RemoveLink();
}

bool SimPtyLink::MakeLink(std::string& error)
{
    if (::symlink(m_SlavePath.c_str(), m_Link.c_str()) == 0) {
        m_LinkMade = true;
        return true;
    }
    // A stale link from an earlier run is replaced; anything else at that
    // path is not ours to remove.
    struct stat st{};
    // The replacement is tried only when symlink failed with EEXIST and lstat shows a symlink. A
    // regular file or directory at that path leads to the error below, with errno from the last
    // call that failed.
    if (errno == EEXIST && ::lstat(m_Link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::unlink(m_Link.c_str()) == 0 && ::symlink(m_SlavePath.c_str(), m_Link.c_str()) == 0) {
        m_LinkMade = true;
        return true;
    }
    error = SimErrnoText(("symlink " + m_Link).c_str());
    return false;
}

void SimPtyLink::RemoveLink()
{
    if (!m_LinkMade) {
        return;
    }
    // readlink does not add a terminator, so the string is built from the returned length n.
    char target[PATH_MAX];
    ssize_t n = ::readlink(m_Link.c_str(), target, sizeof target - 1);
    // Only our own link goes; another run may have replaced it meanwhile.
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == m_SlavePath) {
        ::unlink(m_Link.c_str());
    }
    m_LinkMade = false;
}

bool SimPtyLink::Open(const std::string& link, std::string& error)
{
    m_Link = link;
    if (m_Link.empty()) {
        error = "pty link path is empty";
        return false;
    }
    if (!m_Wake.Open(error)) {
        return false;
    }
    // grantpt and unlockpt must succeed before the slave name can be opened.
    m_Master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!m_Master.Valid() || ::grantpt(m_Master.Get()) != 0 || ::unlockpt(m_Master.Get()) != 0) {
        error = SimErrnoText("posix_openpt");
        return false;
    }
    char name[128];
    if (::ptsname_r(m_Master.Get(), name, sizeof name) != 0) {
        error = SimErrnoText("ptsname_r");
        return false;
    }
    m_SlavePath = name;
    // The slave is opened here and held for the object's lifetime. O_NOCTTY keeps it from becoming
    // the process's controlling terminal.
    m_Slave.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!m_Slave.Valid()) {
        error = SimErrnoText(("open " + m_SlavePath).c_str());
        return false;
    }
    termios tio{};
    // cfmakeraw turns off echo, line editing and CR/NL translation, so protocol bytes pass
    // unchanged. If tcgetattr fails, the settings are left as they are.
    if (::tcgetattr(m_Slave.Get(), &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_Slave.Get(), TCSANOW, &tio);
    }
    // The master is non-blocking, so a read after poll cannot hang and Write waits inside
    // SimWriteAll. The link is made last, so the path appears only once the pty is ready.
    return SimSetNonBlocking(m_Master.Get(), error) && MakeLink(error);
}

void SimPtyLink::Start(InputFn input)
{
    m_Input = std::move(input);
    // Must follow a successful Open, because the thread polls m_Master and m_Wake.
    m_Thread = std::thread([this] { Run(); });
}

bool SimPtyLink::Write(std::span<const uint8_t> bytes)
{
    // m_Stopping acts as abandon, so Stop cuts a pending write short.
    return SimWriteAll(m_Master.Get(), bytes, m_Stopping);
}

void SimPtyLink::Stop()
{
    // The flag is set before the wake-up, so the woken loop sees it at its loop check and exits.
    m_Stopping = true;
    m_Wake.Wake();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void SimPtyLink::Run()
{
    std::vector<uint8_t> buffer(kReadChunk);
    while (!m_Stopping) {
        pollfd fds[2] = {{m_Wake.ReadFd(), POLLIN, 0}, {m_Master.Get(), POLLIN, 0}};
        // poll waits with no timeout. A failed or interrupted poll just loops and checks
        // m_Stopping again.
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[0].revents) {
            m_Wake.Drain();
        }
        // POLLNVAL means the master descriptor is not open, and the thread ends.
        if (fds[1].revents & POLLNVAL) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            // read may still return -1 with EAGAIN after POLLIN. Results that are not positive are
            // ignored.
            ssize_t n = ::read(m_Master.Get(), buffer.data(), buffer.size());
            if (n > 0 && m_Input) {
                m_Input(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
            }
        }
    }
}

}  // namespace kvsim
