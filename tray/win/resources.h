// Windows only: the ids of the resources built into zib.exe (zib.rc). Only
// #defines, so that the resource compiler can read it too.
#pragma once

// The program's icon (the .exe's icon in Explorer, and the tray's fallback).
#define ZIB_RES_APP_ICON 1
// The artwork files as they ship, for load_image when they are not beside
// the program.
#define ZIB_RES_ICON_PNG 101
#define ZIB_RES_ICON_ICO 102
