// The session object as a whole: construction, reset, destruction, the data
// port it owns, and the library entry that links to the first device found.
#include "device/qrxj2534.h"

// The receive queue and each request buffer are opened as FIFOs only here; ResetSession clears
// them but never reopens them, so they stay open for the object's whole life.
QRXJ2534Class::QRXJ2534Class()
    : m_SendBuffer(kvbp::kSendBufferSize), m_DataPortFactory(DefaultDataPortFactory()), m_ReadBuffer(kReadChunkSize) {
    m_ReceiveQueue.OpenFifo();
    for (PFileMemoryBuffer& buffer : m_RequestBuffers) buffer.OpenFifo();
}

// Destruction goes through ResetSession, so the data port is dropped and the shared device
// information is closed on the same path as a reset.
QRXJ2534Class::~QRXJ2534Class() { ResetSession(); }

// The returned factory captures this, so it must not be called after the session is gone or handed
// to another session, where it would record errors on the wrong object.
QRXDataPortFactory QRXJ2534Class::DefaultDataPortFactory() {
    // The reason a port failed to open is kept for the caller's message; in
    // the search, a port that says nothing does not wipe out one that did
    // (a device without permission among absent ones).
    return [this](const PString& identifier) {
        DataPortOpenError error;
        std::unique_ptr<PDataPort> port = CreateDataPort(identifier, 0, &error);
        // Only a failed open that reports a reason overwrites m_LastOpenError; a successful open
        // leaves the last reason in place.
        if (!port && error.IsSet()) m_LastOpenError = error;
        return port;
    };
}

void QRXJ2534Class::SetDataPortFactory(QRXDataPortFactory factory) {
    // A null factory puts the default back, so m_DataPortFactory is never empty and
    // CreateDataPortFromIdentifier can call it without a check.
    m_DataPortFactory = factory ? std::move(factory) : DefaultDataPortFactory();
}

void QRXJ2534Class::AttachDataPort(std::unique_ptr<PDataPort> port) {
    m_DataPort = std::move(port);
    // Attaching a null port drops the current one but leaves m_ConnectionLost as it was.
    if (m_DataPort) m_ConnectionLost = false;
}

void QRXJ2534Class::DeleteDataPort() { m_DataPort.reset(); }

bool QRXJ2534Class::CreateDataPortFromIdentifier(const PString& identifier) {
    // Any port held before is destroyed here even when the factory returns null, so a failed call
    // leaves the session without a port.
    m_DataPort = m_DataPortFactory(identifier);
    if (m_DataPort) m_ConnectionLost = false;
    return m_DataPort != nullptr;
}

PString QRXJ2534Class::GetDataPortIdentifier() const {
    PString identifier;
    if (m_DataPort) m_DataPort->GetIdentifier(identifier);
    return identifier;
}

// The log sink, trace flags, host message callback, port factory and last open error are not
// touched, so they survive a reset; counters return to their protocol starting values rather than
// all to zero.
void QRXJ2534Class::ResetSession() {
    DeleteDataPort();
    ClearReceiveQueue();
    m_TimeOfLastDataMs = 0;
    m_TimeOfLastPacketMs = 0;
    m_PendingSinceMs = 0;
    m_TimeOfLastSendMs = 0;
    m_SendLength = 0;
    m_SequenceNumberSent = 0;
    m_SequenceCounter = kvbp::kFirstSequenceNumber;
    m_ProtocolRevision = kvbp::kMinProtocolRevision;
    m_DeviceOpen = false;
    m_LocalOpen = false;
    m_DeviceID = 0;
    m_ConnectedChannels.Clear();
    m_LastErrorDescription.Clear();
    for (PFileMemoryBuffer& buffer : m_RequestBuffers) buffer.Clear();
    m_RegisteredOutOfBandCommands.Clear();
    m_OutOfBandStorage.clear();
    m_OutOfBandStorageBytes = 0;
    m_DroppedOutOfBandPackets = 0;
    CloseSharedDeviceInformation();
    FirmwareVersion.Clear();
    ManufacturerName.Clear();
    ProductName.Clear();
    ModelNumber.Clear();
    SerialNumber.Clear();
    HardwareId.Clear();
    DeviceType = 0;
    m_IndentLevel = 0;
}

bool QRXJ2534_OpenConnectionToDevice(QRXJ2534Class* session) {
    // Each step below clears the last error first, so a description left behind belongs to the
    // step that failed.
    if (!session) return false;
    session->SetLastErrorDescription(PString());
    session->LogMessage("********** ENTER QRXJ2534LIB - QRXJ2534_OpenConnectionToDevice()");
    // An open port skips the search but is still synchronised and pinged.
    if (session->IsDataPortOpen()) {
        session->LogMessage("********** ENTER QRXJ2534LIB - QRXJ2534_OpenConnectionToDevice() Device already open!");
    } else if (!session->FindDataPortWithDiscoverableDevice(false, 0, nullptr)) {
        session->LogMessage("********** EXIT QRXJ2534LIB - QRXJ2534_OpenConnectionToDevice() bDeviceOpen = %d", 0);
        return false;
    }
    session->SetLastErrorDescription(PString());
    bool open = session->SynchronizeDevice();
    if (open) {
        session->SetLastErrorDescription(PString());
        // The ping runs only after a successful synchronisation; its result is what the function
        // returns.
        open = session->InternalPingDevice();
    }
    session->LogMessage("********** EXIT QRXJ2534LIB - QRXJ2534_OpenConnectionToDevice() bDeviceOpen = %d", open ? 1 : 0);
    return open;
}
