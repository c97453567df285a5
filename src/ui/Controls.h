#pragma once
// Controls: graphic controls, and windowed controls that hold other controls and the keyboard
// focus. Only the top of a control tree (a form) is a window of the system: every control on it
// is painted, hit-tested and given the focus by the ui.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "ui/Classes.h"
#include "ui/Graphics.h"

class TWinControl;

using TShiftState = unsigned;
constexpr TShiftState ssShift = platform::kShift;
constexpr TShiftState ssAlt = platform::kAlt;
constexpr TShiftState ssCtrl = platform::kCtrl;
constexpr TShiftState ssLeft = platform::kLeftButton;
constexpr TShiftState ssRight = platform::kRightButton;
constexpr TShiftState ssMiddle = platform::kMiddleButton;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TAlign { alNone, alClient };

using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

// v * m / d, rounded half away from zero: how scaling rounds positions, sizes and font heights.
int MulDivRound(int v, int m, int d);

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    platform::Rect BoundsRect() const { return {FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    TWinControl* Parent() const { return FParent; }
    virtual void SetParent(TWinControl* AParent);
    // The top of the control's parent chain (its form, once it is on one).
    TWinControl* TopParent() const;

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool v);
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool v);
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign a);

    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool v);
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool v);
    TFont& Font() { return FFont; }
    const TFont& Font() const { return FFont; }
    virtual void FontChanged() { Invalidate(); }

    // Repaints the control's area of its window.
    virtual void Invalidate();
    // Painting, for graphic controls: the canvas is in the control's coordinates.
    virtual void Paint(TCanvas&) {}
    // Paints the control and whatever it holds; the canvas is in the control's coordinates.
    virtual void PaintTo(TCanvas& canvas) { Paint(canvas); }
    // Whether the control can hold other controls and the focus.
    virtual bool IsWindowed() const { return false; }
    // The control's top-left corner in its top parent's client pixels.
    platform::Point OriginInTop() const;

    // The ordinary mouse processing: fire the events. Coordinates are the control's.
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void Click();
    virtual void DblClick();
    // A scaling of the form: bounds and, unless it follows its parent, the font.
    virtual void ChangeScale(int M, int D);

    // Work that only showing needs (measuring texts) waits until the control's form is first
    // shown; the form then realizes every control on it, and later ones as they arrive.
    bool Realized() const { return FRealized; }
    virtual void Realize() { FRealized = true; }

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

protected:
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TWinControl* FParent = nullptr;
    bool FVisible = true;
    bool FEnabled = true;
    TAlign FAlign = alNone;
    TColor FColor = clBtnFace;
    bool FParentColor = false;
    bool FParentFont = true;
    TFont FFont;
    bool FClicked = false;  // the left button went down on this control
    bool FRealized = false;

    friend class TWinControl;
};

class TGraphicControl : public TControl {
public:
    using TControl::TControl;
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner);
    ~TWinControl() override;
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    bool IsWindowed() const override { return true; }
    void ReadChild(TComponent* child) override;

    // Children in stacking order, bottom first.
    const std::vector<TControl*>& Controls() const { return FControls; }
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);

    // Whether this control is a window of the system (a form); the others are drawn on theirs.
    virtual bool HasSystemWindow() const { return false; }
    bool HandleAllocated() const { return FHandle != 0; }
    // The system window the control is drawn in: its own for a form (made when needed), its
    // form's for a control on one; 0 for a control on no form.
    platform::WindowId Handle();
    void DestroyHandle();
    void PaintTo(TCanvas& canvas) override;

    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    void SetVisible(bool v) override;
    void SetEnabled(bool v) override;
    void Invalidate() override;
    void InvalidateRect(const platform::Rect& r);
    // Repaints now whatever is pending.
    void Update();
    // Clips the window to these client rectangles (none: nothing shows); Clear removes it.
    void SetWindowRegion(const std::vector<platform::Rect>& rects);
    void ClearWindowRegion();

    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool v) { FTabStop = v; }
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int v) { FTabOrder = v; }
    virtual bool CanFocus() const;
    void SetFocus();
    bool Focused() const;

    // Every windowed control in the tree below this one, depth first, in stacking order.
    void WindowedDescendants(std::vector<TWinControl*>& out) const;
    // Keys reach the focused control first; what it does not use goes to its top parent's
    // DialogKey.
    virtual bool KeyDown(platform::Key Key, TShiftState Shift);

    // Hooks for the top of a control tree (a form overrides them): which windowed control has
    // the focus, and what becomes of keys no control used.
    virtual void FocusControl(TWinControl*) {}
    virtual TWinControl* FocusedControl() const { return nullptr; }
    virtual void DialogKey(platform::Key, TShiftState) {}
    void ChangeScale(int M, int D) override;
    void Realize() override;
    // Lays out alClient children.
    void AlignControls();

protected:
    virtual void CreateParams(platform::WindowParams& params);
    virtual void CreateHandle();
    // Paints the window's own background; graphic children are painted after it.
    virtual void PaintWindow(TCanvas& canvas);
    // The topmost visible, enabled control at p (client pixels), looked for inside windowed
    // controls too; null where only this control is.
    TControl* ControlAtPos(platform::Point p) const;
    // The control a mouse event at p goes to (the capturing one if given), and p in its
    // coordinates.
    TControl* MouseTarget(platform::Point p, TControl* capture, platform::Point& local);

    // Window events, with exceptions shown by the application.
    virtual void WndPaint(platform::Canvas& c);
    virtual void WndMouseDown(platform::MouseButton b, platform::Point p, unsigned shift);
    virtual void WndMouseMove(platform::Point p, unsigned shift);
    virtual void WndMouseUp(platform::MouseButton b, platform::Point p, unsigned shift);
    virtual void WndDoubleClick(platform::MouseButton b, platform::Point p, unsigned shift);
    virtual void WndKeyDown(platform::Key k, unsigned shift);
    virtual void WndActivated() {}
    virtual void WndCloseRequested() {}
    // Whether the window takes input now: a modal window of the program's may hold it.
    virtual bool WndTakesInput() const;

    // A control leaves the tree: nothing above it may keep pointing at it.
    void ForgetControl(TControl* c);

    std::vector<TControl*> FControls;
    platform::WindowId FHandle = 0;
    bool FTabStop = false;
    int FTabOrder = -1;
    TControl* FCaptureControl = nullptr;

private:
    class TEvents;
    std::unique_ptr<TEvents> FEvents;
};

// A windowed control that paints itself.
class TCustomControl : public TWinControl {
public:
    using TWinControl::TWinControl;
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

protected:
    void PaintWindow(TCanvas& canvas) override;
    virtual void PaintControl(TCanvas&) {}
};
