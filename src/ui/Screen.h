#pragma once
// The screen: the primary display and the program's forms on it.

#include <vector>

#include "ui/Classes.h"

class TForm;

class TScreen : public TObject {
public:
    int Width() const;
    int Height() const;
    int PixelsPerInch() const;
    const std::vector<TForm*>& Forms() const { return FForms; }
    TForm* FocusedForm() const { return FFocusedForm; }
    void SetFocusedForm(TForm* f) { FFocusedForm = f; }

    // Forms enter and leave the list as they are made and destroyed.
    void AddForm(TForm* f);
    void RemoveForm(TForm* f);

    // The primary display changed its size.
    TNotifyEvent OnChange;

private:
    std::vector<TForm*> FForms;
    TForm* FFocusedForm = nullptr;
};

// The application's screen (see Application.h for when it exists).
extern TScreen* Screen;
