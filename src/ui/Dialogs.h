#pragma once
// The ui's own message box, for window systems that have none: a form with the caption (drawn
// by the ui where the system draws no frames), the stop sign, the text and an OK button. It is
// modal to the whole program, above every other window of it, and takes the keyboard; Enter,
// Esc and Space close it, as does a click on its button.

#include <string>

#include "platform/Platform.h"
#include "ui/Forms.h"

class TButton;
class TLabel;

class TMessageForm : public TForm {
public:
    // Texts in code page 1250.
    TMessageForm(TComponent* AOwner, const std::string& text, const std::string& caption,
                 platform::MessageIcon icon);

    TButton* Button() const { return FButton; }
    TLabel* Text() const { return FText; }

private:
    TButton* FButton = nullptr;
    TLabel* FText = nullptr;
};

// Shows the box and returns when the user has closed it.
void ShowUiMessageBox(const std::string& text, const std::string& caption, platform::MessageIcon icon);
