// Placeholders for the Pindral page's commands until they are built: their
// buttons are disabled.  Replace a line with the real handler (the
// declarations in kvhwutil_frame.h stay) and its button is enabled.
#include "app/gui/kvhwutil_frame.h"
#include "app/gui/unbuilt_commands.h"

KVHW_COMMAND_NOT_BUILT(OnConfigureSensors, ID_CONFIGURE_SENSORS, "Configure Sensors");
KVHW_COMMAND_NOT_BUILT(OnDiagnostics, ID_DIAGNOSTICS, "Diagnostics");
