/*
 * Carries out J2534Command's calls. The constructor takes a session from the factory, or none when
 * the factory is empty. Open runs PassThruOpen, and Close runs PassThruClose at most once per
 * successful open. Ioctl and Check turn any status other than STATUS_NOERROR into the shared
 * J2534CommandFailure record and usually one output line. Fail marks the record as failed, which
 * Close checks so it does not report over an earlier failure. The destructor closes too, so a
 * command that returns early still releases the device.
 */
#include "app/operations/j2534_command.h"

#include "app/operations/device_open.h"
#include "app/operations/translate.h"
#include "device/qrxj2534.h"

J2534Command::J2534Command(const SessionFactory& sessions, const PString& device, OutputSink& out)
    : m_Session(sessions ? sessions() : nullptr), m_Device(device), m_Out(out) {}

J2534Command::~J2534Command() { Close(); }

bool J2534Command::Open() {
    if (!m_Session) {
        Fail(Tr("No device sessions are available."));
        return false;
    }
    // On a failed open, Check records the call without a line of its own. The description is then
    // replaced with the session's last-error description, and a line from
    // DescribeDeviceOpenFailure is reported.
    const uint32_t status = m_Session->PassThruOpen(m_Device, &m_DeviceID, 0, 0);
    if (status != j2534::STATUS_NOERROR) {
        // The whole reason and the advice, as every command that opens a
        // device gives them (the last-error text is cut at 80 characters).
        Check("PassThruOpen", status, false);
        m_Failure.description = PrintableDeviceText(m_Session->GetLastErrorDescription());
        Fail(PString::Printf(Tr("%s failed! Status: %s"), m_Failure.call,
                             DescribeDeviceOpenFailure(*m_Session, status, m_Device)));
        return false;
    }
    // m_Open is set only on success, so Close and the destructor do nothing after a failed open.
    m_Open = true;
    return m_Open;
}

bool J2534Command::Ioctl(uint32_t target, uint32_t ioctlID, void* pInput, void* pOutput) {
    const j2534::Status status = m_Session->PassThruIoctl(target, ioctlID, pInput, pOutput);
    if (status == j2534::STATUS_NOERROR) return true;
    // An IOCTL with no known name is reported as "PassThruIoctl".
    const PChar* name = QRXJ2534Class::GetIoctlName(ioctlID);
    return Check(name ? WideToUtf8(name).c_str() : "PassThruIoctl", status);
}

bool J2534Command::Check(const char* call, uint32_t status, bool report) {
    if (status == j2534::STATUS_NOERROR) return true;
    // The last-error text is read straight after the failing call, into a zero-filled buffer. Each
    // Check overwrites the call fields with the newest failure.
    char text[QRXJ2534Class::kLastErrorTextSize] = {};
    m_Session->PassThruGetLastError(text);
    m_Failure.callFailed = true;
    m_Failure.call = PString(call);
    m_Failure.status = status;
    m_Failure.statusName = PString(QRXJ2534Class::GetJ2534StatusName(status));
    m_Failure.description = PrintableDeviceText(Latin1ToWide(std::string_view(text)));
    if (report)
        Fail(PString::Printf(Tr("%s failed! Status: %u [%s] %s"), m_Failure.call, status, m_Failure.statusName,
                             m_Failure.description));
    return false;
}

void J2534Command::Fail(const PString& line) {
    m_Failure.failed = true;
    m_Failure.line = line;
    m_Out.AppendOutput(line);
}

bool J2534Command::Close() {
    // m_Open is cleared before closing, so a later Close, such as the destructor's after an
    // explicit one, returns true without closing again, even when the first close failed.
    if (!m_Open) return true;
    m_Open = false;
    const j2534::Status status = m_Session->PassThruClose(m_DeviceID);
    if (status == j2534::STATUS_NOERROR) return true;
    // The first failure is the one worth reporting; the close of a device
    // that was lost half-way only adds noise.
    return m_Failure.failed ? false : Check("PassThruClose", status);
}

void J2534Command::Report(const std::vector<PString>& lines) {
    for (const PString& line : lines) m_Out.AppendOutput(PrintableDeviceText(line));
}

PString PrintableDeviceText(const PString& text) {
    PString out;
    // "A\nB" becomes "A\x0AB". DEL and 0x80 to 0x9F are escaped too; characters from 0xA0 up are
    // kept.
    for (uint32_t i = 0; i < text.Length(); ++i) {
        const PChar c = text[i];
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            out += PString::Printf("\\x%02X", static_cast<unsigned>(c));
        else
            out += c;
    }
    return out;
}
