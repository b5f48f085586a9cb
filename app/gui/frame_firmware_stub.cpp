// Placeholders for the Firmware page's commands until they are built: their
// buttons are disabled.  Replace a line with the real handler (the
// declarations in kvhwutil_frame.h stay) and its button is enabled.
#include "app/gui/kvhwutil_frame.h"
#include "app/gui/unbuilt_commands.h"

KVHW_COMMAND_NOT_BUILT(OnFlashFirmware, ID_FLASH_FIRMWARE, "Flash Firmware");
