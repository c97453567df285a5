/*
 * Answers size and resolution queries from the window system and keeps the list of forms.
 */
#include "ui/Screen.h"

#include <algorithm>

#include "ui/WindowSystem.h"

TScreen* Screen = nullptr;

int TScreen::Width() const { return WindowSystem().PrimaryScreenSize().width; }
int TScreen::Height() const { return WindowSystem().PrimaryScreenSize().height; }
int TScreen::PixelsPerInch() const { return WindowSystem().ScreenPixelsPerInch(); }

void TScreen::AddForm(TForm* f) { FForms.push_back(f); }

void TScreen::RemoveForm(TForm* f) {
    FForms.erase(std::remove(FForms.begin(), FForms.end(), f), FForms.end());
    // A removed form must not stay focused, or FocusedForm would return a stale pointer.
    if (FFocusedForm == f) FFocusedForm = nullptr;
}
