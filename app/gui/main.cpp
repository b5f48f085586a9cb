// kvhwutil: the hardware utility's desktop program.
#include <cstdio>
#include <cstdlib>

#include <wx/app.h>

#include "app/gui/kvhwutil_app.h"

// Registers the application class without defining main, so the display check below runs before
// the toolkit starts.
wxIMPLEMENT_APP_NO_MAIN(KvHwUtilApp);

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable counts as a display only when it is set and non-empty; the program stops if
    // neither is.
    if ((!display || !*display) && (!wayland || !*wayland)) {
        std::fprintf(stderr,
                     "kvhwutil is a desktop program and needs a display (DISPLAY is not set).\n"
                     "Without one, run it under a virtual X server:\n"
                     "    xvfb-run -a -s '-screen 0 1600x1000x24' %s --simulate\n"
                     "or use the command-line twin, kvhw.\n",
                     argv[0]);
        return 1;
    }
    return wxEntry(argc, argv);
}
