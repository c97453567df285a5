#include "ui/Controls.h"

#include <algorithm>

#include "ui/Backend.h"
#include "ui/Exceptions.h"
#include "ui/Forms.h"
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

int MulDiv(int v, int m, int d) {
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

const TClassInfo& TControl::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TControl>("TControl", TComponent::StaticClassInfo(), false);
        using namespace props;
        auto& p = i.Properties;
        p["Left"] = Int<TControl>([](TControl& c, int v) { c.SetLeft(v); });
        p["Top"] = Int<TControl>([](TControl& c, int v) { c.SetTop(v); });
        p["Width"] = Int<TControl>([](TControl& c, int v) { c.SetWidth(v); });
        p["Height"] = Int<TControl>([](TControl& c, int v) { c.SetHeight(v); });
        p["Visible"] = Bool<TControl>([](TControl& c, bool v) { c.SetVisible(v); });
        p["Enabled"] = Bool<TControl>([](TControl& c, bool v) { c.SetEnabled(v); });
        p["Align"] = Enum<TControl, TAlign>({{"alNone", alNone}, {"alClient", alClient}},
                                            [](TControl& c, TAlign a) { c.SetAlign(a); });
        p["Color"] = [](TComponent& c, const TValue& v, TReader&) {
            TColor color;
            if (v.Kind == TValue::vaInt)
                color = static_cast<TColor>(v.Int);
            else if (v.Kind != TValue::vaIdent || !IdentToColor(v.Text, color))
                Invalid(v);
            static_cast<TControl&>(c).SetColor(color);
        };
        p["ParentColor"] = Bool<TControl>([](TControl& c, bool v) { c.FParentColor = v; });
        p["ParentFont"] = Bool<TControl>([](TControl& c, bool v) { c.SetParentFont(v); });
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
        p["OnClick"] =
            Handler<TControl, TNotifyEvent>([](TControl& c, const TNotifyEvent& e) { c.OnClick = e; });
        p["OnDblClick"] =
            Handler<TControl, TNotifyEvent>([](TControl& c, const TNotifyEvent& e) { c.OnDblClick = e; });
        p["OnMouseDown"] =
            Handler<TControl, TMouseEvent>([](TControl& c, const TMouseEvent& e) { c.OnMouseDown = e; });
        p["OnMouseMove"] = Handler<TControl, TMouseMoveEvent>(
            [](TControl& c, const TMouseMoveEvent& e) { c.OnMouseMove = e; });
        p["OnMouseUp"] =
            Handler<TControl, TMouseEvent>([](TControl& c, const TMouseEvent& e) { c.OnMouseUp = e; });
        return i;
    }();
    return info;
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
    if (FParent && FVisible && !IsWindowed()) FParent->InvalidateRect(BoundsRect());
    FLeft = ALeft, FTop = ATop, FWidth = AWidth, FHeight = AHeight;
    Invalidate();
}

void TControl::SetParent(TWinControl* AParent) {
    if (AParent == FParent) return;
    if (FParent) FParent->RemoveControl(this);
    if (AParent) AParent->InsertControl(this);
}

TForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c->FParent) c = c->FParent;
    return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::SetVisible(bool v) {
    if (v == FVisible) return;
    FVisible = v;
    if (FParent) FParent->InvalidateRect(BoundsRect());
}

void TControl::SetAlign(TAlign a) {
    FAlign = a;
    if (FParent) FParent->AlignControls();
}

void TControl::SetColor(TColor c) {
    if (c == FColor && !FParentColor) return;
    FColor = c;
    FParentColor = false;
    Invalidate();
}

void TControl::SetParentFont(bool v) {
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

void TControl::ChangeScale(int M, int D) {
    SetBounds(MulDiv(FLeft, M, D), MulDiv(FTop, M, D), MulDiv(FWidth, M, D), MulDiv(FHeight, M, D));
    if (!FParentFont) {
        FFont.Height = MulDiv(FFont.Height, M, D);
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
    template <class F>
    void Guard(F f) {
        try {
            f();
        } catch (...) {
            HandleEventException();
        }
    }
    void Paint(platform::Canvas& c) override {
        Guard([&] { FControl->WndPaint(c); });
    }
    void MouseDown(platform::MouseButton b, platform::Point p, unsigned s) override {
        Guard([&] { FControl->WndMouseDown(b, p, s); });
    }
    void MouseUp(platform::MouseButton b, platform::Point p, unsigned s) override {
        Guard([&] { FControl->WndMouseUp(b, p, s); });
    }
    void MouseMove(platform::Point p, unsigned s) override {
        Guard([&] { FControl->WndMouseMove(p, s); });
    }
    void DoubleClick(platform::MouseButton b, platform::Point p, unsigned s) override {
        Guard([&] { FControl->WndDoubleClick(b, p, s); });
    }
    void KeyDown(platform::Key k, unsigned s) override {
        Guard([&] { FControl->WndKeyDown(k, s); });
    }
    void Activated() override {
        Guard([&] { FControl->WndActivated(); });
    }
    void CloseRequested() override {
        Guard([&] { FControl->WndCloseRequested(); });
    }

private:
    TWinControl* FControl;
};

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner), FEvents(std::make_unique<TEvents>(this)) {}

TWinControl::~TWinControl() {
    while (!FControls.empty()) FControls.back()->SetParent(nullptr);
    DestroyHandle();
}

const TClassInfo& TWinControl::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i = MakeClassInfo<TWinControl>("TWinControl", TControl::StaticClassInfo(), false);
        using namespace props;
        i.Properties["TabStop"] = Bool<TWinControl>([](TWinControl& c, bool v) { c.SetTabStop(v); });
        i.Properties["TabOrder"] = Int<TWinControl>([](TWinControl& c, int v) { c.SetTabOrder(v); });
        return i;
    }();
    return info;
}

void TWinControl::ReadChild(TComponent* child) {
    if (auto* control = dynamic_cast<TControl*>(child)) control->SetParent(this);
}

void TWinControl::InsertControl(TControl* c) {
    FControls.push_back(c);
    c->FParent = this;
    if (c->FParentFont) c->FFont = FFont;
    if (c->FParentColor) c->FColor = FColor;
    if (c->FAlign != alNone) AlignControls();
    if (auto* w = dynamic_cast<TWinControl*>(c); w && HandleAllocated()) {
        w->Handle();
        if (w->FVisible) Backend().Show(w->FHandle, false);
    }
    c->Invalidate();
}

void TWinControl::RemoveControl(TControl* c) {
    if (c->FParent != this) return;
    c->Invalidate();
    if (FCaptureControl == c) FCaptureControl = nullptr;
    FControls.erase(std::remove(FControls.begin(), FControls.end(), c), FControls.end());
    c->FParent = nullptr;
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
}

void TWinControl::CreateParams(platform::WindowParams& params) {
    params.kind = platform::WindowKind::Child;
    params.parent = FParent ? FParent->Handle() : 0;
    params.bounds = BoundsRect();
    params.background = ColorToRGB(FColor);
}

platform::WindowId TWinControl::Handle() {
    if (!FHandle) CreateHandle();
    return FHandle;
}

void TWinControl::CreateHandle() {
    platform::WindowParams params;
    CreateParams(params);
    FHandle = Backend().CreateWindow(params, FEvents.get());
    for (TControl* c : FControls) {
        if (auto* w = dynamic_cast<TWinControl*>(c)) {
            w->Handle();
            if (w->FVisible) Backend().Show(w->FHandle, false);
        }
    }
}

void TWinControl::DestroyHandle() {
    if (!FHandle) return;
    for (TControl* c : FControls)
        if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
    if (HasBackend()) Backend().DestroyWindow(FHandle);
    FHandle = 0;
}

void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    const bool resized = AWidth != FWidth || AHeight != FHeight;
    if (ALeft == FLeft && ATop == FTop && !resized) return;
    FLeft = ALeft, FTop = ATop, FWidth = AWidth, FHeight = AHeight;
    if (FHandle) Backend().SetBounds(FHandle, BoundsRect());
    if (resized) AlignControls();
}

void TWinControl::SetVisible(bool v) {
    if (v == FVisible) return;
    FVisible = v;
    if (FParent && FParent->HandleAllocated()) {
        if (v)
            Backend().Show(Handle(), false);
        else if (FHandle)
            Backend().Hide(FHandle);
    }
}

void TWinControl::SetEnabled(bool v) {
    if (v == FEnabled) return;
    FEnabled = v;
    if (FHandle) Backend().SetEnabled(FHandle, v);
}

void TWinControl::Invalidate() {
    if (FHandle) Backend().Invalidate(FHandle);
}

void TWinControl::InvalidateRect(const platform::Rect&) {
    // The backends repaint whole windows; they are small.
    Invalidate();
}

void TWinControl::Update() {
    if (FHandle) Backend().Update(FHandle);
}

void TWinControl::SetWindowRegion(const std::vector<platform::Rect>& rects) {
    Backend().SetRegion(Handle(), rects);
}

bool TWinControl::CanFocus() const {
    for (const TControl* c = this; c; c = c->FParent)
        if (!c->FVisible || !c->FEnabled) return false;
    return true;
}

void TWinControl::SetFocus() {
    if (TForm* form = ParentForm()) form->SetActiveControl(this);
    if (FHandle) Backend().SetFocus(FHandle);
}

bool TWinControl::Focused() const {
    TForm* form = ParentForm();
    return form && form->ActiveControl() == this;
}

void TWinControl::WindowedDescendants(std::vector<TWinControl*>& out) const {
    for (TControl* c : FControls) {
        if (auto* w = dynamic_cast<TWinControl*>(c)) {
            out.push_back(w);
            w->WindowedDescendants(out);
        }
    }
}

bool TWinControl::KeyDown(platform::Key, TShiftState) { return false; }

void TWinControl::ChangeScale(int M, int D) {
    TControl::ChangeScale(M, D);
    for (TControl* c : std::vector<TControl*>(FControls)) c->ChangeScale(M, D);
}

void TWinControl::PaintWindow(TCanvas& canvas) { canvas.FillRect({0, 0, FWidth, FHeight}, FColor); }

void TWinControl::AlignControls() {
    for (TControl* c : FControls)
        if (c->FAlign == alClient) c->SetBounds(0, 0, FWidth, FHeight);
}

TControl* TWinControl::ControlAtPos(platform::Point p) const {
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
        TControl* c = *it;
        if (!c->IsWindowed() && c->FVisible && c->FEnabled && c->BoundsRect().Contains(p)) return c;
    }
    return nullptr;
}

void TWinControl::WndPaint(platform::Canvas& c) {
    TCanvas canvas(c, {0, 0});
    PaintWindow(canvas);
    for (TControl* child : FControls) {
        if (child->IsWindowed() || !child->FVisible) continue;
        TCanvas sub = canvas.Offset(child->FLeft, child->FTop);
        child->Paint(sub);
    }
}

void TWinControl::WndMouseDown(platform::MouseButton b, platform::Point p, unsigned shift) {
    TControl* target = ControlAtPos(p);
    if (!target) target = this;
    FCaptureControl = target == this ? nullptr : target;
    const TMouseButton button = ToButton(b);
    if (button == mbLeft) target->FClicked = true;
    const int ox = target == this ? 0 : target->FLeft, oy = target == this ? 0 : target->FTop;
    target->MouseDown(button, shift, p.x - ox, p.y - oy);
}

void TWinControl::WndMouseMove(platform::Point p, unsigned shift) {
    TControl* target = FCaptureControl ? FCaptureControl : ControlAtPos(p);
    if (!target) target = this;
    const int ox = target == this ? 0 : target->FLeft, oy = target == this ? 0 : target->FTop;
    target->MouseMove(shift, p.x - ox, p.y - oy);
}

void TWinControl::WndMouseUp(platform::MouseButton b, platform::Point p, unsigned shift) {
    TControl* target = FCaptureControl ? FCaptureControl : ControlAtPos(p);
    if (!target) target = this;
    FCaptureControl = nullptr;
    const TMouseButton button = ToButton(b);
    const int ox = target == this ? 0 : target->FLeft, oy = target == this ? 0 : target->FTop;
    target->MouseUp(button, shift, p.x - ox, p.y - oy);
    if (button == mbLeft && target->FClicked) {
        target->FClicked = false;
        const platform::Rect local{0, 0, target->FWidth, target->FHeight};
        if (local.Contains({p.x - ox, p.y - oy})) target->Click();
    }
}

void TWinControl::WndDoubleClick(platform::MouseButton b, platform::Point p, unsigned shift) {
    TControl* target = ControlAtPos(p);
    if (!target) target = this;
    const int ox = target == this ? 0 : target->FLeft, oy = target == this ? 0 : target->FTop;
    const TMouseButton button = ToButton(b);
    if (button == mbLeft) target->DblClick();
    target->MouseDown(button, shift, p.x - ox, p.y - oy);
}

void TWinControl::WndKeyDown(platform::Key k, unsigned shift) {
    if (KeyDown(k, shift)) return;
    if (TForm* form = ParentForm()) form->DialogKey(k, shift);
}
