/*
 * Implements the controls inside a window: their stored properties, parent and child links,
 * painting, and the routing of mouse and key input. Window-system events reach TEvents, which
 * guards them and calls the Wnd methods; for the mouse these find a target among the children and
 * call its handlers. Repainting goes the other way: a changed rectangle climbs through the parents
 * to the control that has a system window, which asks the backend to repaint. Parents list their
 * children in FControls but do not own them; deletion belongs to the component owner.
 */
#include "ui/Controls.h"

#include <algorithm>

#include "ui/Application.h"
#include "ui/Exceptions.h"
#include "ui/WindowSystem.h"
#include "ui/Properties.h"

namespace {

TMouseButton ToButton(platform::MouseButton b) {
    switch (b) {
        case platform::MouseButton::Left:
            return mbLeft;
        case platform::MouseButton::Right:
            return mbRight;
        default:
            return mbMiddle;
    }
}

// Wraps a change to one font attribute as a property setter. It edits a copy and stores it whole,
// then turns ParentFont off, so that InsertControl does not overwrite the font with the parent's
// and ChangeScale scales its height.
TPropertySetter FontProperty(std::function<void(TFont&, const TValue&)> apply) {
    return [apply](TComponent& c, const TValue& v, TReader&) {
        auto& control = static_cast<TControl&>(c);
        TFont f = control.Font();
        apply(f, v);
        control.Font() = f;
        control.SetParentFont(false);
        control.FontChanged();
    };
}

}  // namespace

// The product is formed in 64 bits, so it cannot overflow before the division. d must be positive.
// For example, 5 * 3 / 2 gives (15 + 1) / 2 = 8, and -5 * 3 / 2 gives -8.
int MulDivRound(int v, int m, int d) {
    const long long p = static_cast<long long>(v) * m;
    // Rounds half away from zero.
    return static_cast<int>(p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d));
}

// ---------------------------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
    if (FParent) FParent->RemoveControl(this);
}

// The static info is built once and keeps its address for the whole run, which matters because
// derived classes and the class table hold pointers to it. Derived classes find these setters
// through the Parent chain.
const TClassInfo& TControl::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TControl>("TControl", TComponent::StaticClassInfo(), false);
        using namespace props;
        auto& p = i.Properties;
        p["Left"] = Int(&TControl::SetLeft);
        p["Top"] = Int(&TControl::SetTop);
        p["Width"] = Int(&TControl::SetWidth);
        p["Height"] = Int(&TControl::SetHeight);
        p["Visible"] = Bool(&TControl::SetVisible);
        p["Enabled"] = Bool(&TControl::SetEnabled);
        p["Align"] = Enum(&TControl::SetAlign, {{"alNone", alNone}, {"alClient", alClient}});
        p["Color"] = [](TComponent& c, const TValue& v, TReader&) {
            TColor color;
            if (v.Kind == TValue::vaInt)
                color = static_cast<TColor>(v.Int);
            else if (v.Kind != TValue::vaIdent || !IdentToColor(v.Text, color))
                Invalid(v);
            static_cast<TControl&>(c).SetColor(color);
        };
        p["ParentColor"] = Bool(&TControl::SetParentColor);
        p["ParentFont"] = Bool(&TControl::SetParentFont);
        p["Font.Name"] = FontProperty([](TFont& f, const TValue& v) {
            if (v.Kind != TValue::vaString) Invalid(v);
            f.Name = v.Text;
        });
        p["Font.Height"] = FontProperty([](TFont& f, const TValue& v) {
            if (v.Kind != TValue::vaInt || v.Int == 0 || v.Int < -1000 || v.Int > 1000) Invalid(v);
            f.Height = static_cast<int>(v.Int);
        });
        p["Font.Color"] = FontProperty([](TFont& f, const TValue& v) {
            if (v.Kind != TValue::vaIdent || !IdentToColor(v.Text, f.Color)) Invalid(v);
        });
        p["Font.Style"] = FontProperty([](TFont& f, const TValue& v) {
            if (v.Kind != TValue::vaSet) Invalid(v);
            // The stored set replaces the old style rather than adding to it, so an empty set
            // clears bold and italic.
            f.Style = 0;
            for (const auto& s : v.Items) {
                if (s == "fsBold")
                    f.Style |= fsBold;
                else if (s == "fsItalic")
                    f.Style |= fsItalic;
                else
                    Invalid(v);
            }
        });
        p["OnClick"] = Event(&TControl::OnClick);
        p["OnDblClick"] = Event(&TControl::OnDblClick);
        p["OnMouseDown"] = Event(&TControl::OnMouseDown);
        p["OnMouseMove"] = Event(&TControl::OnMouseMove);
        p["OnMouseUp"] = Event(&TControl::OnMouseUp);
        return i;
    }();
    return info;
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
    // The old rectangle has to be invalidated before the fields change; the Invalidate at the end
    // covers only the new one.
    if (FParent && FVisible && !IsWindowed()) FParent->InvalidateRect(BoundsRect());
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    Invalidate();
}

// Leaves the old parent first, so that a control is never in two FControls lists. RemoveControl
// and InsertControl set FParent; a null AParent just detaches.
void TControl::SetParent(TWinControl* AParent) {
    if (AParent == FParent) return;
    if (FParent) FParent->RemoveControl(this);
    if (AParent) AParent->InsertControl(this);
}

// Climbs to the outermost ancestor. A control without a parent is its own top if it is windowed;
// otherwise the result is null, which callers must expect.
TWinControl* TControl::TopParent() const {
    TWinControl* top = FParent;
    while (top && top->FParent) top = top->FParent;
    if (!top && IsWindowed()) top = static_cast<TWinControl*>(const_cast<TControl*>(this));
    return top;
}

void TControl::SetEnabled(bool v) {
    if (v == FEnabled) return;
    FEnabled = v;
    Invalidate();
}

void TControl::SetParentColor(bool v) {
    if (v == FParentColor) return;
    FParentColor = v;
    if (v && FParent) {
        FColor = FParent->FColor;
        Invalidate();
    }
}

void TControl::SetVisible(bool v) {
    if (v == FVisible) return;
    FVisible = v;
    // Goes to the parent directly, because Invalidate does nothing for a control that is hidden,
    // and hiding must repaint the area it leaves.
    if (FParent) FParent->InvalidateRect(BoundsRect());
}

void TControl::SetAlign(TAlign a) {
    if (a == FAlign) return;
    FAlign = a;
    if (FParent) FParent->AlignControls();
}

void TControl::SetColor(TColor c) {
    // Setting the colour it already has still counts while ParentColor is on, since it makes the
    // colour the control's own.
    if (c == FColor && !FParentColor) return;
    FColor = c;
    FParentColor = false;
    Invalidate();
}

void TControl::SetParentFont(bool v) {
    // Turning it on, even again, takes the parent's font afresh (the form's scaling relies on it).
    if (v == FParentFont && !v) return;
    FParentFont = v;
    if (v && FParent) {
        FFont = FParent->Font();
        FontChanged();
    }
}

void TControl::Invalidate() {
    if (FParent && FVisible) FParent->InvalidateRect(BoundsRect());
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int X, int Y) {
    if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

// Scales the bounds and, unless the font comes from the parent, the font height. With M = 120 and
// D = 96 a left edge of 10 becomes (1200 + 48) / 96 = 13. An inherited font is left alone, as
// SetParentFont copies it from the parent.
void TControl::ChangeScale(int M, int D) {
    SetBounds(MulDivRound(FLeft, M, D), MulDivRound(FTop, M, D), MulDivRound(FWidth, M, D),
              MulDivRound(FHeight, M, D));
    if (!FParentFont) {
        FFont.Height = MulDivRound(FFont.Height, M, D);
        FontChanged();
    }
}

// ---------------------------------------------------------------------------------------------
// TGraphicControl, TCustomControl

const TClassInfo& TGraphicControl::StaticClassInfo() {
    static const TClassInfo info =
        MakeClassInfo<TGraphicControl>("TGraphicControl", TControl::StaticClassInfo(), false);
    return info;
}

const TClassInfo& TCustomControl::StaticClassInfo() {
    static const TClassInfo info =
        MakeClassInfo<TCustomControl>("TCustomControl", TWinControl::StaticClassInfo(), false);
    return info;
}

void TCustomControl::PaintWindow(TCanvas& canvas) { PaintControl(canvas); }

// ---------------------------------------------------------------------------------------------
// TWinControl

// Turns the window system's callbacks into the control's handlers; an exception stops at the
// application's error box.
class TWinControl::TEvents : public platform::WindowEvents {
public:
    explicit TEvents(TWinControl* c) : FControl(c) {}
    void Paint(platform::Canvas& c) override {
        GuardEvent([&] { FControl->WndPaint(c); });
    }
    void MouseDown(const platform::MouseEvent& e) override {
        GuardEvent([&] {
            // The pointer rules are told of the press before the input check, so they also see
            // presses that the control then ignores.
            const bool second =
                Application->PointerRules().TakePress(FControl->FHandle, e, WindowSystem().DoubleClickTime());
            if (!FControl->WndTakesInput()) return;
            if (second)
                FControl->WndDoubleClick(e.button, e.client, e.shift);
            else
                FControl->WndMouseDown(e.button, e.client, e.shift);
        });
    }
    void MouseUp(const platform::MouseEvent& e) override {
        GuardEvent([&] {
            Application->PointerRules().TakeRelease(e);
            // A release ends a press the window had, even when input is held elsewhere now.
            if (FControl->WndTakesInput() || FControl->FCaptureControl)
                FControl->WndMouseUp(e.button, e.client, e.shift);
        });
    }
    void MouseMove(const platform::MouseEvent& e) override {
        GuardEvent([&] {
            if (!Application->PointerRules().TakeMove(e) || !FControl->WndTakesInput()) return;
            FControl->WndMouseMove(e.client, e.shift);
        });
    }
    void KeyDown(platform::Key k, unsigned s) override {
        GuardEvent([&] {
            if (FControl->WndTakesInput()) FControl->WndKeyDown(k, s);
        });
    }
    void Activated() override {
        GuardEvent([&] { FControl->WndActivated(); });
    }
    void CloseRequested() override {
        GuardEvent([&] { FControl->WndCloseRequested(); });
    }

private:
    TWinControl* FControl;
};

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner), FEvents(std::make_unique<TEvents>(this)) {}

// Children are detached, not deleted; each SetParent(nullptr) shortens the list through
// RemoveControl. This must happen here: owned components are deleted later, in the base
// destructor, and a child still pointing to this parent would then call RemoveControl on a part
// that no longer exists. The window goes before FEvents, to which the backend was given a pointer.
TWinControl::~TWinControl() {
    while (!FControls.empty()) FControls.back()->SetParent(nullptr);
    DestroyHandle();
}

const TClassInfo& TWinControl::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TWinControl>("TWinControl", TControl::StaticClassInfo(), false);
        using namespace props;
        i.Properties["TabStop"] = Bool(&TWinControl::SetTabStop);
        i.Properties["TabOrder"] = Int(&TWinControl::SetTabOrder);
        return i;
    }();
    return info;
}

// Nested controls in a form description become children of this one; components that are not
// controls have no parent and are passed over.
void TWinControl::ReadChild(TComponent* child) {
    if (auto* control = dynamic_cast<TControl*>(child)) control->SetParent(this);
}

// Appending puts c on top of its siblings. FParent is set before the rest because Invalidate
// reaches the window through it, and the parent's font and colour are in place before c is
// realized. A child added to a realized parent is realized at once; otherwise Realize reaches it
// later.
void TWinControl::InsertControl(TControl* c) {
    FControls.push_back(c);
    c->FParent = this;
    if (c->FParentFont) c->FFont = FFont;
    if (c->FParentColor) c->FColor = FColor;
    if (c->FAlign != alNone) AlignControls();
    if (FRealized && !c->FRealized) c->Realize();
    c->Invalidate();
}

void TWinControl::RemoveControl(TControl* c) {
    if (c->FParent != this) return;
    // Invalidate and ForgetControl need the parent links, so both run before c is unlinked.
    c->Invalidate();
    ForgetControl(c);
    FControls.erase(std::remove(FControls.begin(), FControls.end(), c), FControls.end());
    c->FParent = nullptr;
}

// Drops mouse capture held by c or by a control inside it, in this window and in each parent
// above, so that no later mouse event goes to a control that has left. When c is already in its
// TControl destructor the cast gives null, but by then its children have been detached.
void TWinControl::ForgetControl(TControl* c) {
    if (FCaptureControl == c) FCaptureControl = nullptr;
    if (auto* w = dynamic_cast<TWinControl*>(c))
        for (TControl* inner : w->FControls) ForgetControl(inner);
    if (FParent) FParent->ForgetControl(c);
}

void TWinControl::CreateParams(platform::WindowParams& params) {
    params.kind = platform::WindowKind::TopLevel;
    params.bounds = BoundsRect();
    params.background = ColorToRGB(FColor);
}

// Creates the window on first use. A control without a system window of its own answers with the
// handle of its top parent, or 0 if there is none that has a window.
platform::WindowId TWinControl::Handle() {
    if (!HasSystemWindow()) {
        TWinControl* top = TopParent();
        return top && top != this && top->HasSystemWindow() ? top->Handle() : 0;
    }
    if (!FHandle) CreateHandle();
    return FHandle;
}

void TWinControl::CreateHandle() {
    platform::WindowParams params;
    CreateParams(params);
    FHandle = WindowSystem().NewWindow(params, FEvents.get());
    // FHandle stays 0 after a refusal, so the next call of Handle tries again.
    if (!FHandle) throw EPlatformError("The window system refused a window for " + Name());
}

void TWinControl::DestroyHandle() {
    if (!FHandle) return;
    if (HasWindowSystem()) WindowSystem().DestroyWindow(FHandle);
    FHandle = 0;
    FCaptureControl = nullptr;
}

// A pure move does not realign the children, since their positions are relative to this control.
// With a system window the backend is told only if the window exists; one created later gets its
// bounds from CreateParams.
void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    const bool resized = AWidth != FWidth || AHeight != FHeight;
    if (ALeft == FLeft && ATop == FTop && !resized) return;
    if (!HasSystemWindow()) {
        TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    } else {
        FLeft = ALeft;
        FTop = ATop;
        FWidth = AWidth;
        FHeight = AHeight;
        if (FHandle) WindowSystem().SetBounds(FHandle, BoundsRect());
    }
    if (resized) AlignControls();
}

// Showing goes through Handle and so creates the window if needed, while hiding a window that was
// never created needs no call.
void TWinControl::SetVisible(bool v) {
    if (v == FVisible) return;
    if (!HasSystemWindow()) {
        TControl::SetVisible(v);
        return;
    }
    FVisible = v;
    if (v)
        WindowSystem().Show(Handle(), false);
    else if (FHandle)
        WindowSystem().Hide(FHandle);
}

void TWinControl::SetEnabled(bool v) {
    if (v == FEnabled) return;
    if (!HasSystemWindow()) {
        TControl::SetEnabled(v);
        return;
    }
    FEnabled = v;
    if (FHandle) WindowSystem().SetEnabled(FHandle, v);
}

void TWinControl::Invalidate() {
    if (!HasSystemWindow())
        TControl::Invalidate();
    else if (FHandle)
        WindowSystem().Invalidate(FHandle);
}

// Shifts the rectangle into the parent's coordinates and passes it up until a control with a
// system window is reached. For a control at (20, 30), the rectangle (5, 5, 15, 15) becomes (25,
// 35, 35, 45) in its parent.
void TWinControl::InvalidateRect(const platform::Rect& r) {
    // The backends repaint whole windows; they are small.
    if (!HasSystemWindow() && FParent)
        FParent->InvalidateRect({r.left + FLeft, r.top + FTop, r.right + FLeft, r.bottom + FTop});
    else
        Invalidate();
}

void TWinControl::Update() {
    // Reads FHandle instead of calling Handle, so that asking for an update never creates a
    // window.
    if (TWinControl* top = TopParent(); top && top->FHandle) WindowSystem().Update(top->FHandle);
}

void TWinControl::SetWindowRegion(const std::vector<platform::Rect>& rects) {
    WindowSystem().SetRegion(Handle(), rects);
}

void TWinControl::ClearWindowRegion() { WindowSystem().ClearRegion(Handle()); }

// One hidden or disabled ancestor is enough to refuse the focus, so the whole chain up to the top
// is checked.
bool TWinControl::CanFocus() const {
    for (const TControl* c = this; c; c = c->FParent)
        if (!c->FVisible || !c->FEnabled) return false;
    return true;
}

void TWinControl::SetFocus() {
    TWinControl* top = TopParent();
    if (top) top->FocusControl(this);
    // The system knows only the form: the control within it is the ui's business.
    if (top && top->FHandle) WindowSystem().SetFocus(top->FHandle);
}

bool TWinControl::Focused() const {
    const TWinControl* top = TopParent();
    return top && top->FocusedControl() == this;
}

// Appends to out without clearing it, each control ahead of its own descendants and siblings in
// FControls order.
void TWinControl::WindowedDescendants(std::vector<TWinControl*>& out) const {
    for (TControl* c : FControls) {
        if (auto* w = dynamic_cast<TWinControl*>(c)) {
            out.push_back(w);
            w->WindowedDescendants(out);
        }
    }
}

// False means the key was not used, which lets WndKeyDown offer it further.
bool TWinControl::KeyDown(platform::Key, TShiftState) { return false; }

void TWinControl::ChangeScale(int M, int D) {
    TControl::ChangeScale(M, D);
    // Works on a copy of the list, so that a handler which adds or removes children cannot upset
    // the iteration.
    for (TControl* c : std::vector<TControl*>(FControls)) c->ChangeScale(M, D);
}

void TWinControl::Realize() {
    TControl::Realize();
    for (TControl* c : std::vector<TControl*>(FControls))
        if (!c->Realized()) c->Realize();
}

void TWinControl::PaintWindow(TCanvas& canvas) { canvas.FillRect({0, 0, FWidth, FHeight}, FColor); }

// Paints the background first and then the children in list order, so later ones lie on top. Each
// child gets a canvas shifted to its corner and draws from (0, 0).
void TWinControl::PaintTo(TCanvas& canvas) {
    PaintWindow(canvas);
    for (TControl* child : FControls) {
        if (!child->FVisible) continue;
        TCanvas sub = canvas.Offset(child->FLeft, child->FTop);
        child->PaintTo(sub);
    }
}

void TWinControl::AlignControls() {
    for (TControl* c : FControls)
        if (c->FAlign == alClient) c->SetBounds(0, 0, FWidth, FHeight);
}

// Searches from the last child back, the reverse of the painting order, so the topmost control
// wins. Hidden and disabled ones are skipped, and the point falls to what lies beneath. Inside a
// child the search goes on in its own coordinates: with the child at (30, 10), the point (50, 40)
// becomes (20, 30).
TControl* TWinControl::ControlAtPos(platform::Point p) const {
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
        TControl* c = *it;
        if (!c->FVisible || !c->FEnabled || !c->BoundsRect().Contains(p)) continue;
        if (auto* w = dynamic_cast<TWinControl*>(c))
            if (TControl* inner = w->ControlAtPos({p.x - c->FLeft, p.y - c->FTop})) return inner;
        return c;
    }
    return nullptr;
}

// Adds up the offsets below the top control, whose own position is left out because mouse points
// are relative to its window. A button at (10, 5) in a panel at (100, 50) gives (110, 55).
platform::Point TControl::OriginInTop() const {
    platform::Point at{0, 0};
    for (const TControl* c = this; c->FParent; c = c->FParent) {
        at.x += c->FLeft;
        at.y += c->FTop;
    }
    return at;
}

bool TWinControl::WndTakesInput() const { return FEnabled && Application->TakesInput(this); }

void TWinControl::WndPaint(platform::Canvas& c) {
    TCanvas canvas(c, {0, 0});
    PaintTo(canvas);
    Application->WindowPainted();
}

// Picks the control a mouse event belongs to and converts p to its coordinates. A capturing
// control wins wherever the pointer is, so local may be negative or beyond its size; with nothing
// under the pointer the window itself is the target.
TControl* TWinControl::MouseTarget(platform::Point p, TControl* capture, platform::Point& local) {
    TControl* target = capture ? capture : ControlAtPos(p);
    if (!target) target = this;
    const platform::Point origin = target == this ? platform::Point{0, 0} : target->OriginInTop();
    local = {p.x - origin.x, p.y - origin.y};
    return target;
}

void TWinControl::WndMouseDown(platform::MouseButton b, platform::Point p, unsigned shift) {
    platform::Point local;
    TControl* target = MouseTarget(p, nullptr, local);
    // The pressed child gets the moves and the release that follow, even outside its bounds. Null
    // stands for the window itself.
    FCaptureControl = target == this ? nullptr : target;
    const TMouseButton button = ToButton(b);
    if (button == mbLeft) target->FClicked = true;
    target->MouseDown(button, shift, local.x, local.y);
}

void TWinControl::WndMouseMove(platform::Point p, unsigned shift) {
    platform::Point local;
    TControl* target = MouseTarget(p, FCaptureControl, local);
    target->MouseMove(shift, local.x, local.y);
}

// Ends the press: MouseUp comes first, then Click if the left button had been pressed on the same
// target and is released within its bounds. On a control 80 wide, a release at local x = 90 gives
// MouseUp but no Click.
void TWinControl::WndMouseUp(platform::MouseButton b, platform::Point p, unsigned shift) {
    platform::Point local;
    TControl* target = MouseTarget(p, FCaptureControl, local);
    // Cleared before the handlers run, as they may start an event loop of their own in which the
    // old capture must not steer the mouse.
    FCaptureControl = nullptr;
    const TMouseButton button = ToButton(b);
    target->MouseUp(button, shift, local.x, local.y);
    if (button == mbLeft && target->FClicked) {
        // Reset before Click, so that a release handled while the click handler still runs does
        // not click again.
        target->FClicked = false;
        const platform::Rect bounds{0, 0, target->FWidth, target->FHeight};
        if (bounds.Contains(local)) target->Click();
    }
}

// Stands in for WndMouseDown on the second press. It does not set FClicked, so two quick clicks
// give MouseDown, MouseUp, Click, then DblClick, MouseDown, MouseUp, without a second Click.
void TWinControl::WndDoubleClick(platform::MouseButton b, platform::Point p, unsigned shift) {
    platform::Point local;
    TControl* target = MouseTarget(p, nullptr, local);
    FCaptureControl = target == this ? nullptr : target;
    const TMouseButton button = ToButton(b);
    if (button == mbLeft) target->DblClick();
    target->MouseDown(button, shift, local.x, local.y);
}

void TWinControl::WndKeyDown(platform::Key k, unsigned shift) {
    // The focused control first, then this one; what neither uses is a dialog key.
    TWinControl* focused = FocusedControl();
    // The top parents are compared so that a key is never handed to a focused control in another
    // window. A focused control that returns false leaves the key to this one.
    if (focused && focused != this && TopParent() == focused->TopParent() && focused->KeyDown(k, shift))
        return;
    if (KeyDown(k, shift)) return;
    DialogKey(k, shift);
}
