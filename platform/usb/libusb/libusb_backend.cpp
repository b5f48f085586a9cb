// Bulk devices through libusb-1.0.
//
// Transfers are submitted asynchronously and completed by this thread's own
// event handling, so that another thread can cancel a blocked read (the bulk
// port's worker keeps one read outstanding without a time-out).  libusb lets
// several threads handle events on one context at once; each waits only for
// its own transfer's completion flag.
#include <libusb.h>

#include <algorithm>
#include <mutex>

#include "platform/usb/usb_backends.h"

namespace kvusb {

namespace {

// Longest wait of one event-handling pass; a cancelled transfer completes
// within one pass, so this only bounds how long a wedged context can stall.
constexpr int kEventPassMs = 100;
// A serial number string longer than this is cut.
constexpr int kMaxSerialBytes = 255;

int MapLibUsbError(int e) {
    switch (e) {
        case LIBUSB_SUCCESS: return USB_OK;
        case LIBUSB_ERROR_INVALID_PARAM: return USB_ERR_INVALID_PARAM;
        case LIBUSB_ERROR_ACCESS: return USB_ERR_ACCESS;
        case LIBUSB_ERROR_NO_DEVICE: return USB_ERR_NO_DEVICE;
        case LIBUSB_ERROR_NOT_FOUND: return USB_ERR_NOT_FOUND;
        case LIBUSB_ERROR_BUSY: return USB_ERR_BUSY;
        case LIBUSB_ERROR_TIMEOUT: return USB_ERR_TIMEOUT;
        case LIBUSB_ERROR_OVERFLOW: return USB_ERR_OVERFLOW;
        case LIBUSB_ERROR_PIPE: return USB_ERR_PIPE;
        case LIBUSB_ERROR_NO_MEM: return USB_ERR_NO_MEM;
        case LIBUSB_ERROR_NOT_SUPPORTED: return USB_ERR_NOT_SUPPORTED;
        default: return USB_ERR_IO;
    }
}

int MapTransferStatus(libusb_transfer_status s) {
    switch (s) {
        case LIBUSB_TRANSFER_COMPLETED: return USB_OK;
        case LIBUSB_TRANSFER_TIMED_OUT: return USB_ERR_TIMEOUT;
        case LIBUSB_TRANSFER_CANCELLED: return USB_ERR_CANCELLED;
        case LIBUSB_TRANSFER_STALL: return USB_ERR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE: return USB_ERR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW: return USB_ERR_OVERFLOW;
        default: return USB_ERR_IO;
    }
}

std::string BusPortPath(libusb_device* dev) {
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string path = std::to_string(libusb_get_bus_number(dev));
    for (int i = 0; i < n; ++i) path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return path;
}

struct DeviceList {
    libusb_device** list = nullptr;
    ssize_t count = 0;
    ~DeviceList() {
        if (list) libusb_free_device_list(list, 1);
    }
};

struct ConfigDescriptor {
    libusb_config_descriptor* config = nullptr;
    ~ConfigDescriptor() {
        if (config) libusb_free_config_descriptor(config);
    }
};

void FillInterfaces(libusb_device* dev, UsbDeviceInfo& info) {
    ConfigDescriptor cd;
    if (libusb_get_active_config_descriptor(dev, &cd.config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(dev, 0, &cd.config) != LIBUSB_SUCCESS)
        return;
    for (int i = 0; i < cd.config->bNumInterfaces; ++i) {
        const libusb_interface& itf = cd.config->interface[i];
        if (itf.num_altsetting < 1) continue;
        const libusb_interface_descriptor& alt = itf.altsetting[0];
        UsbInterfaceInfo out;
        out.number = alt.bInterfaceNumber;
        out.alternate = alt.bAlternateSetting;
        out.interfaceClass = alt.bInterfaceClass;
        out.interfaceSubClass = alt.bInterfaceSubClass;
        out.interfaceProtocol = alt.bInterfaceProtocol;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            out.endpoints.push_back({ep.bEndpointAddress, static_cast<uint8_t>(ep.bmAttributes & 0x03),
                                     ep.wMaxPacketSize, ep.bInterval});
        }
        info.interfaces.push_back(std::move(out));
    }
}

class LibUsbBulkHandle final : public UsbBulkDevice {
public:
    LibUsbBulkHandle(libusb_context* ctx, libusb_device_handle* handle, uint8_t interfaceNumber)
        : m_Context(ctx), m_Handle(handle), m_Interface(interfaceNumber) {}
    ~LibUsbBulkHandle() override {
        libusb_release_interface(m_Handle, m_Interface);
        libusb_close(m_Handle);
    }

    int BulkRead(uint8_t endpoint, uint8_t* buffer, size_t length, size_t* transferred, uint32_t timeoutMs,
                 UsbCancelToken* cancel) override {
        if (!(endpoint & kUsbEndpointDirIn)) return USB_ERR_INVALID_PARAM;
        return Transfer(endpoint, buffer, length, transferred, timeoutMs, cancel);
    }

    int BulkWrite(uint8_t endpoint, const uint8_t* data, size_t length, size_t* transferred, uint32_t timeoutMs,
                  UsbCancelToken* cancel) override {
        if (endpoint & kUsbEndpointDirIn) return USB_ERR_INVALID_PARAM;
        // libusb takes a non-const buffer for both directions; OUT data is only read.
        return Transfer(endpoint, const_cast<uint8_t*>(data), length, transferred, timeoutMs, cancel);
    }

    int ClearHalt(uint8_t endpoint) override { return MapLibUsbError(libusb_clear_halt(m_Handle, endpoint)); }

private:
    static void LIBUSB_CALL OnTransferDone(libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }

    int Transfer(uint8_t endpoint, uint8_t* buffer, size_t length, size_t* transferred, uint32_t timeoutMs,
                 UsbCancelToken* cancel) {
        if (transferred) *transferred = 0;
        if (!transferred || (!buffer && length) || length > static_cast<size_t>(INT32_MAX))
            return USB_ERR_INVALID_PARAM;
        std::unique_ptr<libusb_transfer, decltype(&libusb_free_transfer)> t(libusb_alloc_transfer(0),
                                                                             &libusb_free_transfer);
        if (!t) return USB_ERR_NO_MEM;
        int completed = 0;
        libusb_fill_bulk_transfer(t.get(), m_Handle, endpoint, buffer, static_cast<int>(length), &OnTransferDone,
                                  &completed, timeoutMs);
        // The pipe's "short packet terminate": a write of a multiple of the
        // packet size ends with a zero-length packet, so the device sees its end.
        if (!(endpoint & kUsbEndpointDirIn)) t->flags |= LIBUSB_TRANSFER_ADD_ZERO_PACKET;
        const int submitted = libusb_submit_transfer(t.get());
        if (submitted != LIBUSB_SUCCESS) return MapLibUsbError(submitted);
        libusb_transfer* raw = t.get();
        if (cancel && !cancel->Arm([raw] { libusb_cancel_transfer(raw); })) libusb_cancel_transfer(raw);
        while (!completed) {
            timeval tv{0, kEventPassMs * 1000};
            const int r = libusb_handle_events_timeout_completed(m_Context, &tv, &completed);
            if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED && r != LIBUSB_ERROR_TIMEOUT) libusb_cancel_transfer(raw);
        }
        if (cancel) cancel->Disarm();
        *transferred = static_cast<size_t>(std::max(0, t->actual_length));
        return MapTransferStatus(t->status);
    }

    libusb_context* m_Context;
    libusb_device_handle* m_Handle;
    uint8_t m_Interface;
};

class LibUsbBackend final : public UsbBackend {
public:
    ~LibUsbBackend() override {
        if (m_Context) libusb_exit(m_Context);
    }
    const char* Name() const override { return "libusb"; }
    bool IsAvailable() const override { return true; }

    int EnumerateHid(int, std::vector<UsbDeviceInfo>&) override { return USB_ERR_NOT_SUPPORTED; }

    int EnumerateBulk(int vendorId, std::vector<UsbDeviceInfo>& out) override {
        return ForEachDevice([&](libusb_device* dev, const libusb_device_descriptor& desc) {
            if (vendorId >= 0 && desc.idVendor != vendorId) return true;
            UsbDeviceInfo info;
            info.backend = Name();
            info.vendorId = desc.idVendor;
            info.productId = desc.idProduct;
            info.busPortPath = BusPortPath(dev);
            info.key = info.busPortPath;
            FillInterfaces(dev, info);
            if (desc.iSerialNumber != 0) {
                libusb_device_handle* h = nullptr;
                // Without permission to open the device the serial stays
                // empty and the bus-port path names the device instead.
                if (libusb_open(dev, &h) == LIBUSB_SUCCESS) {
                    unsigned char text[kMaxSerialBytes + 1] = {};
                    const int n = libusb_get_string_descriptor_ascii(h, desc.iSerialNumber, text, kMaxSerialBytes);
                    if (n > 0) info.serial.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
                    libusb_close(h);
                }
            }
            out.push_back(std::move(info));
            return true;
        });
    }

    int OpenHid(const UsbDeviceInfo&, std::unique_ptr<UsbHidDevice>&) override { return USB_ERR_NOT_SUPPORTED; }

    int OpenBulk(const UsbDeviceInfo& device, uint8_t interfaceNumber, std::unique_ptr<UsbBulkDevice>& out) override {
        int result = USB_ERR_NO_DEVICE;
        const int listed = ForEachDevice([&](libusb_device* dev, const libusb_device_descriptor& desc) {
            if (desc.idVendor != device.vendorId || desc.idProduct != device.productId) return true;
            if (BusPortPath(dev) != device.key) return true;
            result = Open(dev, interfaceNumber, out);
            return false;
        });
        return listed != USB_OK ? listed : result;
    }

private:
    // Calls visit(device, descriptor) for every device whose descriptor can
    // be read, until it answers false.  USB_OK, or why there is no list.
    template <class Visit>
    int ForEachDevice(Visit&& visit) {
        const int init = Init();
        if (init != USB_OK) return init;
        DeviceList devs;
        devs.count = libusb_get_device_list(m_Context, &devs.list);
        if (devs.count < 0) return MapLibUsbError(static_cast<int>(devs.count));
        for (ssize_t i = 0; i < devs.count; ++i) {
            libusb_device_descriptor desc;
            if (libusb_get_device_descriptor(devs.list[i], &desc) != LIBUSB_SUCCESS) continue;
            if (!visit(devs.list[i], desc)) break;
        }
        return USB_OK;
    }

    int Open(libusb_device* dev, uint8_t interfaceNumber, std::unique_ptr<UsbBulkDevice>& out) {
        libusb_device_handle* h = nullptr;
        const int opened = libusb_open(dev, &h);
        if (opened != LIBUSB_SUCCESS) return MapLibUsbError(opened);
        // A kernel driver bound to the interface is set aside while we
        // hold it and bound again when we release it.
        libusb_set_auto_detach_kernel_driver(h, 1);
        const int claimed = libusb_claim_interface(h, interfaceNumber);
        if (claimed != LIBUSB_SUCCESS) {
            libusb_close(h);
            return MapLibUsbError(claimed);
        }
        out = std::make_unique<LibUsbBulkHandle>(m_Context, h, interfaceNumber);
        return USB_OK;
    }

    // libusb_init fails where the system has no USB (containers without
    // /dev/bus/usb); that is reported on each call rather than remembered as
    // a crash-worthy state.
    int Init() {
        std::lock_guard<std::mutex> lock(m_InitLock);
        if (m_Context) return USB_OK;
        libusb_context* ctx = nullptr;
        const int r = libusb_init(&ctx);
        if (r != LIBUSB_SUCCESS) return MapLibUsbError(r);
        m_Context = ctx;
        return USB_OK;
    }

    std::mutex m_InitLock;
    libusb_context* m_Context = nullptr;
};

}  // namespace

std::unique_ptr<UsbBackend> CreateLibUsbBackend() { return std::make_unique<LibUsbBackend>(); }

}  // namespace kvusb
