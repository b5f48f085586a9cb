// Status names, the cancel token, the stub backend and the process's backend list.
#include "platform/usb/usb_backend.h"

#include <algorithm>

#include "platform/usb/simbus/sim_usb_bus.h"
#include "platform/usb/usb_backends.h"

namespace kvusb {

// Searches the table in order and returns the first matching name, so -7 gives "USB_ERR_TIMEOUT";
// any code not listed, positive values included, gives "USB_UNKNOWN_STATUS".
const char* UsbStatusName(int status) {
    struct Entry {
        int code;
        const char* name;
    };
    static constexpr Entry kNames[] = {
        {USB_OK, "USB_OK"},
        {USB_ERR_IO, "USB_ERR_IO"},
        {USB_ERR_INVALID_PARAM, "USB_ERR_INVALID_PARAM"},
        {USB_ERR_ACCESS, "USB_ERR_ACCESS"},
        {USB_ERR_NO_DEVICE, "USB_ERR_NO_DEVICE"},
        {USB_ERR_NOT_FOUND, "USB_ERR_NOT_FOUND"},
        {USB_ERR_BUSY, "USB_ERR_BUSY"},
        {USB_ERR_TIMEOUT, "USB_ERR_TIMEOUT"},
        {USB_ERR_OVERFLOW, "USB_ERR_OVERFLOW"},
        {USB_ERR_PIPE, "USB_ERR_PIPE"},
        {USB_ERR_CANCELLED, "USB_ERR_CANCELLED"},
        {USB_ERR_NO_MEM, "USB_ERR_NO_MEM"},
        {USB_ERR_NOT_SUPPORTED, "USB_ERR_NOT_SUPPORTED"},
        {USB_ERR_NOT_AVAILABLE, "USB_ERR_NOT_AVAILABLE"},
    };
    for (const auto& e : kNames)
        if (e.code == status) return e.name;
    return "USB_UNKNOWN_STATUS";
}

// ------------------------------------------------------------ cancel token

void UsbCancelToken::Cancel() {
    // The flag is set and the hook runs under the same lock that Arm and Disarm take, so a hook
    // that calls back into the token would block on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Cancelled = true;
    if (m_Hook) m_Hook();
}

// Clears only the sticky flag; a hook still stored stays armed until Disarm.
void UsbCancelToken::Reset() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Cancelled = false;
}

bool UsbCancelToken::IsCancelled() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Cancelled;
}

// Checking the flag and storing the hook under one lock means either Cancel sees the stored hook
// or Arm sees the flag, with no gap between them.
bool UsbCancelToken::Arm(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Cancelled) return false;
    m_Hook = std::move(hook);
    return true;
}

// Taking the lock makes this wait for a hook that Cancel is running at that moment.
void UsbCancelToken::Disarm() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Hook = nullptr;
}

// ----------------------------------------------------------- stub backend

namespace {

// Stub backend: each enumerate and open hook returns USB_ERR_NOT_AVAILABLE and leaves the output
// argument untouched.
class UnavailableUsbBackend final : public UsbBackend {
public:
    UnavailableUsbBackend(std::string name, std::string detail) : m_Name(std::move(name)), m_Detail(std::move(detail)) {}
    const char* Name() const override { return m_Name.c_str(); }
    bool IsAvailable() const override { return false; }
    std::string UnavailableReason() const override {
        return m_Name + " backend: not available in this build (" + m_Detail + ")";
    }
    int EnumerateHid(int, std::vector<UsbDeviceInfo>&) override { return USB_ERR_NOT_AVAILABLE; }
    int EnumerateBulk(int, std::vector<UsbDeviceInfo>&) override { return USB_ERR_NOT_AVAILABLE; }
    int OpenHid(const UsbDeviceInfo&, std::unique_ptr<UsbHidDevice>&) override { return USB_ERR_NOT_AVAILABLE; }
    int OpenBulk(const UsbDeviceInfo&, uint8_t, std::unique_ptr<UsbBulkDevice>&) override {
        return USB_ERR_NOT_AVAILABLE;
    }

private:
    std::string m_Name;
    std::string m_Detail;
};

// Members are initialised in declaration order, so libusb and hidraw exist before `all` takes
// their addresses; `all` lists the simulated bus first, and `active` starts as a copy of it.
struct Registry {
    std::mutex lock;
    std::unique_ptr<UsbBackend> libusb = CreateLibUsbBackend();
    std::unique_ptr<UsbBackend> hidraw = CreateHidrawBackend();
    std::vector<UsbBackend*> all{&SimUsbBus::Default().Backend(), libusb.get(), hidraw.get()};
    std::vector<UsbBackend*> active = all;
};

// A function-local static, built on first use with thread-safe initialisation, so no backend is
// created before a registry call.
Registry& GetRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

std::unique_ptr<UsbBackend> CreateUnavailableUsbBackend(const std::string& name, const std::string& detail) {
    return std::make_unique<UnavailableUsbBackend>(name, detail);
}

// ----------------------------------------------------------------- registry

std::vector<UsbBackend*> GetUsbBackends() {
    // Returns a copy, so callers can iterate it without holding the registry lock.
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.active;
}

UsbBackend* FindUsbBackend(const std::string& name) {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    // Searches `all`, not `active`, so a backend left out of a ScopedUsbBackends list can still be
    // found by exact name.
    for (UsbBackend* b : r.all)
        if (name == b->Name()) return b;
    return nullptr;
}

ScopedUsbBackends::ScopedUsbBackends(std::vector<UsbBackend*> backends) {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    // The old list moves into m_Saved, and the destructor moves it back, so nested scopes restore
    // correctly only when destroyed in reverse order.
    m_Saved = std::move(r.active);
    r.active = std::move(backends);
}

ScopedUsbBackends::~ScopedUsbBackends() {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    r.active = std::move(m_Saved);
}

}  // namespace kvusb
