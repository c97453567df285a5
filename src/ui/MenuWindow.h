#pragma once
// The ui's own popup menu, for window systems that have none: a popup window (it has the
// pointer and the keyboard while it is open) listing the entries, with hot tracking and the
// keys Up, Down, Enter and Esc. It opens wholly on the primary screen, and runs a nested loop
// until an entry is chosen or the menu is dismissed (Esc, a press outside it, the system taking
// it away).

#include <string>
#include <vector>

#include "platform/Platform.h"
#include "ui/Controls.h"

class TMenuWindow : public TCustomControl {
public:
    struct TEntry {
        std::string Caption;  // code page 1250, '&' marking the entry's key
        bool Separator = false;
    };
    TMenuWindow(TComponent* AOwner, std::vector<TEntry> entries);
    ~TMenuWindow() override;

    bool HasSystemWindow() const override { return true; }
    // Shows the menu at the screen point (moved onto the screen where it would leave it) and
    // returns the chosen entry's index, or -1.
    int Track(platform::Point at);
    int HotItem() const { return FHot; }

    // The top-left corner of a w x h box put at p, moved so that the box lies wholly on a
    // screen of that size (at its top-left corner where it is larger than the screen).
    static platform::Point PlaceOnScreen(platform::Point p, platform::Size box, platform::Size screen);
    // The caption as shown: the '&' marks taken out, "&&" shown as one '&'.
    static std::string ShownCaption(const std::string& caption);

protected:
    void CreateParams(platform::WindowParams& params) override;
    void PaintControl(TCanvas& canvas) override;
    void WndMouseDown(platform::MouseButton b, platform::Point p, unsigned shift) override;
    void WndMouseMove(platform::Point p, unsigned shift) override;
    void WndMouseUp(platform::MouseButton b, platform::Point p, unsigned shift) override;
    void WndDoubleClick(platform::MouseButton b, platform::Point p, unsigned shift) override;
    void WndKeyDown(platform::Key k, unsigned shift) override;
    void WndCloseRequested() override { Finish(-1); }

private:
    int ItemAt(platform::Point p) const;
    platform::Rect ItemRect(int i) const;
    void SetHot(int i);
    void Step(int by);
    void Finish(int chosen);

    std::vector<TEntry> FEntries;
    std::vector<int> FTops;  // each entry's top, and the bottom after the last
    int FHot = -1;
    bool FDone = false;
    int FChosen = -1;
};
