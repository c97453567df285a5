#pragma once
// The component layer's classes (shaped image, notification icon, glass cover), for the form
// reader; registers the ui library's own classes too. Safe to call again.

void RegisterComponentClasses();
