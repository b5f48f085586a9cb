// Configure Sensors: open the sensor module, load its breakout
// configuration, let the user choose what replaces the IAT and baro signals
// in the breakout dialog, and save the choice.  The GUI shows its dialog;
// `kvhw sensors show|configure` plays the dialog from its options.  Both run
// this one flow.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "foundation/pstring.h"

// One sensor's choice as the dialog shows it.
struct SensorChoice {
    std::vector<PString> items;  // the factory signal, then the kind's catalogue sensors
    int selection = 0;           // -1: nothing selected (a stored part the list does not have)
    bool relocated = false;      // the module relocates this sensor and its part was read
    uint32_t storedPartId = 0;   // the part identifier the module holds, when relocated
};

struct BreakoutDialogState {
    SensorChoice iat;
    SensorChoice baro;
    bool force5VRef = false;  // never read from the module: starts clear
};

// What the front end does between loading and saving.
class BreakoutDialogFrontEnd {
public:
    virtual ~BreakoutDialogFrontEnd() = default;
    // Around the device open only (the GUI's busy cursor).
    virtual void SetBusy(bool busy) { (void)busy; }
    // Shows the dialog filled from `state`.  True when the user pressed
    // Save, with `state` holding the choices as the user left them.
    virtual bool RunDialog(BreakoutDialogState& state) = 0;
};

// One sensor's two records as the module holds them.
struct SensorRecordsReadout {
    bool relocated = false;
    std::optional<uint32_t> partId;             // when relocated
    std::optional<PString> choice;              // the dialog's text; none for a part the list does not have
    std::optional<std::vector<uint8_t>> configRecord;   // none when it cannot be read
    std::optional<std::vector<uint8_t>> scalingRecord;
};

struct SensorConfigurationResult {
    bool dialogShown = false;
    bool saveRequested = false;
    bool saved = false;  // "Configuration saved!" was written
    PString error;       // the failure line, when the flow failed
    BreakoutDialogState dialog;  // as the dialog was left
    // With readBack: the records after the dialog (and the save).
    SensorRecordsReadout iat;
    SensorRecordsReadout baro;
    std::optional<std::vector<uint8_t>> moduleRecord;
};

struct SensorConfigurationRequest {
    PString device;         // J2534 identifier; empty: the first discoverable device
    bool readBack = false;  // read the records back before closing (the command line reports them)
};

// The whole command.  True when the dialog came up and, if the user saved,
// every write succeeded ("Configuration saved!").
bool ConfigureSensorModule(const SessionFactory& sessions, OutputSink& output, Prompter& prompts,
                           BreakoutDialogFrontEnd& frontEnd, const SensorConfigurationRequest& request = {},
                           SensorConfigurationResult* result = nullptr);

// "IAT Sensor: %s" and "Baro Sensor: %s": each choice's text, or "Unknown
// part 0x%08X" when nothing is selected.
std::vector<PString> BreakoutChoiceLines(const BreakoutDialogState& state);
