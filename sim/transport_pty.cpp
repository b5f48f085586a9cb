// Pseudo-terminal endpoint of the simulator: the device sits on the master
// side; the host opens the slave through a symlink, as it would a serial port.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sim/sim_posix.h"
#include "sim/sim_server.h"

namespace kvsim {

namespace {

constexpr size_t kReadChunk = 4096;

class PtyTransport : public SimTransport {
public:
    ~PtyTransport() override;
    bool Start(const SimEndpoint& endpoint, SimDeviceFactory factory, std::string& error);
    std::string Describe() const override { return "pty " + m_Link + " -> " + m_SlavePath; }
    // The link by its absolute path: the host names serial devices outside
    // /dev that way, and the link (unlike the slave's number) stays put.
    std::string DeviceIdentifier() const override {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(m_Link, ec);
        return "com://" + (ec ? m_Link : absolute.lexically_normal().string());
    }
    void ForEachDevice(const std::function<void(SimDevice&)>& f) override;

private:
    void Run();
    bool MakeLink(std::string& error);
    void RemoveLink();

    std::string m_Link;
    std::string m_SlavePath;
    bool m_LinkMade = false;
    SimFd m_Master;
    // Held open so the master never reads EIO while no host has the slave
    // open, and so the raw settings made here stay in force.
    SimFd m_Slave;
    SimWakePipe m_Wake;
    std::atomic<bool> m_Stopping{false};
    std::mutex m_Mutex;
    std::unique_ptr<SimDevice> m_Device;
    std::thread m_Thread;
};

PtyTransport::~PtyTransport()
{
    m_Stopping = true;
    m_Wake.Wake();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    {
        std::lock_guard lock(m_Mutex);
        m_Device.reset();
    }
    RemoveLink();
}

bool PtyTransport::MakeLink(std::string& error)
{
    if (::symlink(m_SlavePath.c_str(), m_Link.c_str()) == 0) {
        m_LinkMade = true;
        return true;
    }
    // A stale link from an earlier run is replaced; anything else at that
    // path is not ours to remove.
    struct stat st{};
    if (errno == EEXIST && ::lstat(m_Link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::unlink(m_Link.c_str()) == 0 && ::symlink(m_SlavePath.c_str(), m_Link.c_str()) == 0) {
        m_LinkMade = true;
        return true;
    }
    error = SimErrnoText(("symlink " + m_Link).c_str());
    return false;
}

void PtyTransport::RemoveLink()
{
    if (!m_LinkMade) {
        return;
    }
    char target[PATH_MAX];
    ssize_t n = ::readlink(m_Link.c_str(), target, sizeof target - 1);
    // Only our own link goes; another run may have replaced it meanwhile.
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == m_SlavePath) {
        ::unlink(m_Link.c_str());
    }
    m_LinkMade = false;
}

bool PtyTransport::Start(const SimEndpoint& endpoint, SimDeviceFactory factory, std::string& error)
{
    m_Link = endpoint.ptyLink;
    if (m_Link.empty()) {
        error = "pty link path is empty";
        return false;
    }
    if (!m_Wake.Open(error)) {
        return false;
    }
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
    m_Slave.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!m_Slave.Valid()) {
        error = SimErrnoText(("open " + m_SlavePath).c_str());
        return false;
    }
    termios tio{};
    if (::tcgetattr(m_Slave.Get(), &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_Slave.Get(), TCSANOW, &tio);
    }
    if (!SimSetNonBlocking(m_Master.Get(), error) || !MakeLink(error)) {
        return false;
    }
    std::string tag = "[pty " + m_Link + "]";
    m_Device = std::make_unique<SimDevice>(
        factory(tag),
        [this](std::span<const uint8_t> bytes) { SimWriteAll(m_Master.Get(), bytes, m_Stopping); },
        // A serial line cannot be closed from the device's end; after the
        // close-after fault the device stays silent.
        [] {});
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void PtyTransport::ForEachDevice(const std::function<void(SimDevice&)>& f)
{
    std::lock_guard lock(m_Mutex);
    if (m_Device) {
        f(*m_Device);
    }
}

void PtyTransport::Run()
{
    std::vector<uint8_t> buffer(kReadChunk);
    while (!m_Stopping) {
        pollfd fds[2] = {{m_Wake.ReadFd(), POLLIN, 0}, {m_Master.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[0].revents) {
            m_Wake.Drain();
        }
        if (fds[1].revents & POLLNVAL) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            ssize_t n = ::read(m_Master.Get(), buffer.data(), buffer.size());
            if (n > 0) {
                m_Device->Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
            }
        }
    }
}

}  // namespace

std::unique_ptr<SimTransport> StartSimPtyTransport(const SimEndpoint& endpoint, SimDeviceFactory factory,
                                                   std::string& error)
{
    return StartSimTransport<PtyTransport>(endpoint, std::move(factory), error);
}

}  // namespace kvsim
