#pragma once
// The one place the backend includes the Windows headers: wide-character functions by default
// (the program's texts are UTF-16 at every call), no min/max macros to break <algorithm>, and
// none of the rarely used parts.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <windows.h>
// Left out by WIN32_LEAN_AND_MEAN: the notification area.
#include <shellapi.h>
