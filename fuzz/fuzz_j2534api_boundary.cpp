// libFuzzer harness for what libkvj2534 reads from an application before a
// device is involved: the device name of PassThruOpen (any bytes, with or
// without a terminator within the length limit) and the structures it
// converts to the session's 32-bit layouts (PASSTHRU_MSG, SCONFIG_LIST,
// SBYTE_ARRAY), with every field taken from the input.
//
// Input: the first byte selects the case; the rest fills it.  Each case
// copies into buffers of exactly the size the application would pass.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "j2534api/app_layout.h"
#include "j2534api/device_name.h"

using namespace kvj2534;

namespace {

void DeviceNameCase(const uint8_t* data, size_t size) {
    // The application's text, terminated at its end like a C string.
    std::vector<char> text(size + 1);
    std::memcpy(text.data(), data, size);
    text[size] = '\0';
    const DeviceName name = DeviceNameFromArgument(text.data());
    if (name.kind == DeviceName::Kind::DataPort && name.identifier.IsEmpty()) __builtin_trap();
    if (name.kind == DeviceName::Kind::Invalid && name.error.empty()) __builtin_trap();
    (void)ParseDeviceName(std::string_view(reinterpret_cast<const char*>(data), size));
}

void MessageCase(const uint8_t* data, size_t size) {
    auto app = std::make_unique<AppMsg>();
    std::memcpy(app.get(), data, std::min(size, sizeof(AppMsg)));
    auto session = std::make_unique<PASSTHRU_MSG>();
    const char* why = nullptr;
    if (!ToSessionMsg(*app, session.get(), &why)) {
        if (!why) __builtin_trap();
        return;
    }
    auto back = std::make_unique<AppMsg>();
    ToAppMsg(*session, back.get());
    if (back->ProtocolID != app->ProtocolID || back->DataSize != app->DataSize ||
        back->ExtraDataIndex != app->ExtraDataIndex || std::memcmp(back->Data, app->Data, app->DataSize) != 0)
        __builtin_trap();
}

void ConfigListCase(const uint8_t* data, size_t size) {
    if (size < sizeof(unsigned long) + 1) return;
    unsigned long declared = 0;
    std::memcpy(&declared, data + 1, sizeof declared);
    const bool checkValues = data[0] & 1;
    data += 1 + sizeof declared;
    size -= 1 + sizeof declared;
    // An application's array holds what it declares (unless the count is
    // beyond what the library converts, which is refused unread).
    const size_t available = size / sizeof(AppConfig);
    std::vector<AppConfig> entries(available);
    if (available) std::memcpy(entries.data(), data, available * sizeof(AppConfig));
    AppConfigList list{declared <= kMaxConfigParams ? std::min<unsigned long>(declared, available) : declared,
                       entries.empty() ? nullptr : entries.data()};
    SessionConfigList converted;
    const char* why = nullptr;
    if (!ToSessionConfigList(list, checkValues, &converted, &why)) return;
    if (converted.list.NumOfParams != list.NumOfParams) __builtin_trap();
    CopyConfigListBack(converted, &list);
}

void ByteArrayCase(const uint8_t* data, size_t size) {
    AppByteArray array{};
    std::memcpy(&array.NumOfBytes, data, std::min(size, sizeof array.NumOfBytes));
    SBYTE_ARRAY converted{};
    const char* why = nullptr;
    if (ToSessionByteArray(array, &converted, &why) != FitsU32(array.NumOfBytes)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t which = data[0] % 4;
    ++data;
    --size;
    switch (which) {
        case 0: DeviceNameCase(data, size); break;
        case 1: MessageCase(data, size); break;
        case 2: ConfigListCase(data, size); break;
        default: ByteArrayCase(data, size); break;
    }
    return 0;
}
