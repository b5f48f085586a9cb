// A HID report descriptor walk that adds up field sizes per report.
#include "platform/usb/hid_report_descriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace kvusb {

namespace {

// Deeper Push nesting than this is not seen in real descriptors; it bounds
// the stack a hostile descriptor can make us allocate.
constexpr size_t kMaxGlobalStack = 32;
// Report lengths are 16-bit in the capabilities; bits beyond this are clipped.
constexpr uint64_t kMaxReportBits = 0xFFFEull * 8;

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag : uint8_t { kInput = 8, kOutput = 9, kCollection = 10, kFeature = 11, kEndCollection = 12 };
enum GlobalTag : uint8_t { kUsagePage = 0, kReportSize = 7, kReportId = 8, kReportCount = 9, kPush = 10, kPop = 11 };
enum LocalTag : uint8_t { kUsage = 0 };

struct Globals {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

}  // namespace

bool ParseHidReportDescriptor(const uint8_t* data, size_t length, UsbHidCaps& caps) {
    caps = UsbHidCaps{};
    if (!data) return length == 0;
    Globals g;
    std::vector<Globals> stack;
    // Bits per (kind, report id); kind 0 input, 1 output, 2 feature.
    std::map<uint32_t, uint64_t> bits[3];
    uint32_t lastUsage = 0;
    bool haveTopUsage = false;
    int depth = 0;
    size_t pos = 0;
    while (pos < length) {
        const uint8_t prefix = data[pos++];
        if (prefix == 0xFE) {  // long item: size byte, tag byte, data; carries nothing we need
            if (length - pos < 2) return false;
            const size_t size = data[pos];
            pos += 2;
            if (length - pos < size) return false;
            pos += size;
            continue;
        }
        static constexpr size_t kSizes[4] = {0, 1, 2, 4};
        const size_t size = kSizes[prefix & 0x03];
        if (length - pos < size) return false;
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(data[pos + i]) << (8 * i);
        pos += size;
        const uint8_t type = (prefix >> 2) & 0x03;
        const uint8_t tag = prefix >> 4;
        if (type == kGlobal) {
            switch (tag) {
                case kUsagePage: g.usagePage = value; break;
                case kReportSize: g.reportSize = value; break;
                case kReportCount: g.reportCount = value; break;
                case kReportId:
                    g.reportId = value;
                    caps.numberedReports = true;
                    break;
                case kPush:
                    if (stack.size() >= kMaxGlobalStack) return false;
                    stack.push_back(g);
                    break;
                case kPop:
                    if (stack.empty()) return false;
                    g = stack.back();
                    stack.pop_back();
                    break;
                default: break;
            }
        } else if (type == kLocal) {
            if (tag == kUsage) lastUsage = value;
        } else if (type == kMain) {
            int kind = -1;
            switch (tag) {
                case kInput: kind = 0; break;
                case kOutput: kind = 1; break;
                case kFeature: kind = 2; break;
                case kCollection:
                    if (depth == 0 && !haveTopUsage) {
                        // A 4-byte usage carries its own page in the high half.
                        caps.usagePage = static_cast<uint16_t>(lastUsage > 0xFFFF ? lastUsage >> 16 : g.usagePage);
                        caps.usage = static_cast<uint16_t>(lastUsage & 0xFFFF);
                        haveTopUsage = true;
                    }
                    ++depth;
                    break;
                case kEndCollection:
                    if (depth > 0) --depth;
                    break;
                default: break;
            }
            if (kind >= 0) {
                uint64_t& b = bits[kind][g.reportId];
                b = std::min(kMaxReportBits, b + static_cast<uint64_t>(g.reportSize) * g.reportCount);
            }
            lastUsage = 0;  // local items last until the next main item
        }
    }
    uint16_t* lengths[3] = {&caps.inputReportLength, &caps.outputReportLength, &caps.featureReportLength};
    for (int k = 0; k < 3; ++k) {
        uint64_t longest = 0;
        for (const auto& [id, b] : bits[k]) longest = std::max(longest, b);
        if (!bits[k].empty()) *lengths[k] = static_cast<uint16_t>((longest + 7) / 8 + 1);
    }
    return true;
}

}  // namespace kvusb
