#pragma once
// The generated layer-shell header names an argument "namespace", a C++ keyword: renamed here,
// with only C headers inside the rename.

#include <wayland-client.h>

#define namespace namespace_
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
