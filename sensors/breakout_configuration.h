// The sensor module's breakout configuration (the QLVX48DN configuration,
// MiniFlashDB database 1, opened without a signature): loading it, reading
// which catalogue sensor replaces the IAT and the baro signal, and saving a
// new choice.  Works through an open device session and reports to the
// output window; nothing here shows a dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/operations/output_sink.h"
#include "foundation/parray.h"
#include "sensors/sensor_catalog.h"
#include "sensors/sensor_records.h"

class QRXJ2534Class;

class BreakoutConfiguration {
public:
    BreakoutConfiguration(QRXJ2534Class& session, OutputSink& output) : m_Session(session), m_Output(output) {}

    // Initialises the configuration, formatting it first when the module
    // says it has none; then enumerates it.  A module that does not answer
    // is never formatted.
    bool LoadSensorConfiguration();
    // Writes one entry; when that fails, vacuums and loads the configuration
    // again and writes once more.
    bool WriteConfigurationEntry(uint32_t entryIdentifier, uint8_t flags, uint16_t checksum, const uint8_t* data,
                                 size_t length);
    bool IsSensorRelocated(uint32_t sensorNumber);
    // The catalogue sensor of a relocated sensor's stored part identifier
    // (entry 0 when the catalogue has none); *partId, when given, gets the
    // stored identifier itself.
    bool ReadSensorPart(uint32_t sensorNumber, const SensorCatalogEntry** sensor, uint32_t* partId = nullptr);
    // selection: the dialog's index, 0 for the factory signal, 1.. the kind's
    // catalogue sensors.  An index naming no catalogue sensor (-1: the stored
    // part is not in the catalogue) leaves the sensor's records as they are
    // and counts as saved.
    bool SaveSensorConfiguration(uint32_t sensorNumber, uint32_t kind, int selection);

    QRXJ2534Class& Session() { return m_Session; }

private:
    // Enumerate (its result aside), then the sensor's configuration record.
    bool ReadConfigurationRecord(uint32_t sensorNumber, PByteArray& data);
    bool WriteRecord(uint32_t entryIdentifier, const SensorRecord& record);

    QRXJ2534Class& m_Session;
    OutputSink& m_Output;
};

// "IAT" for the IAT sensor, "BARO" for any other sensor number.
const char* SensorMessageName(uint32_t sensorNumber);
