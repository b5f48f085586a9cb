// The device sessions of GUI commands: each carries the application's two log
// sinks, so that with debugging enabled its log and host messages reach the
// debug info buffer.  While they wait for their device the window repaints
// and shows the output so far, and the status bar names the device in use.
#pragma once

#include "app/operations/session_factory.h"

SessionFactory MakeGuiSessionFactory();
// Sessions without the sinks, for the commands whose work is not logged.
SessionFactory MakeQuietGuiSessionFactory();
