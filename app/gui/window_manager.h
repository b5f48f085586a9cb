// Whether the desktop has a window manager that carries out requests such as
// maximising a window.
#pragma once

bool HasWindowManager();
