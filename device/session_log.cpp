// The session log (sink, trace flags, indent) and the name tables printed in it.
#include "device/qrxj2534.h"

namespace {
// A runaway indent must not turn one log line into gigabytes.
constexpr uint32_t kMaxPrintedIndent = 64;
}  // namespace

void QRXJ2534Class::SetLogCallback(QRXLogCallback callback, void* context, uint32_t traceFlags) {
    m_LogCallback = callback;
    // A null callback also drops the context and sets the trace flags to 0, so nothing is traced
    // without a sink.
    m_LogContext = callback ? context : nullptr;
    if (!callback)
        m_TraceFlags = 0;
    else if (traceFlags == QRX_TRACE_DEFAULT_REQUEST)
        m_TraceFlags = QRX_TRACE_DEFAULT;
    else
        m_TraceFlags = traceFlags;
}

void QRXJ2534Class::SetHostMessageCallback(QRXHostMessageCallback callback, void* context) {
    m_HostMessageCallback = callback;
    m_HostMessageContext = callback ? context : nullptr;
}

void QRXJ2534Class::EmitLogLine(const PString& line) {
    if (!m_LogCallback) return;
    if (m_IndentLevel == 0) {
        m_LogCallback(m_LogContext, line.c_str());
        return;
    }
    PString text;
    // Each level adds " * " (3 characters), so an indent of 70 is printed as 64 prefixes, 192
    // characters before the text.
    uint32_t indent = m_IndentLevel < kMaxPrintedIndent ? m_IndentLevel : kMaxPrintedIndent;
    text.str().reserve(indent * 3 + line.Length());
    for (uint32_t i = 0; i < indent; ++i) text += u" * ";
    text += line;
    m_LogCallback(m_LogContext, text.c_str());
}

const PChar* QRXJ2534Class::GetByteProtocolCommandName(uint16_t code) {
    // The command table is searched before the error table, so a code found in both gets the
    // command's name.
    if (const kvbp::CommandInfo* c = kvbp::FindCommand(code)) return c->wideName;
    if (const kvbp::ErrorInfo* e = kvbp::FindError(code)) return e->wideName;
    return u"UNKNOWN";
}

const PChar* QRXJ2534Class::GetJ2534StatusName(uint32_t status) {
    constexpr size_t count = sizeof(j2534::kStatusNames) / sizeof(j2534::kStatusNames[0]);
    // The status is used directly as an index; anything at or past the table's end prints
    // "UNKNOWN".
    return status < count ? j2534::kStatusNames[status] : u"UNKNOWN";
}
