/*
 * Builds and runs a modal message box whose layout is computed from measured text. The constructor
 * measures the text first, then places the controls from top to bottom: an optional caption bar,
 * the sign beside the text, and the button. The form's width is known only after that, so the bar
 * and the form itself get their bounds last. ShowUiMessageBox runs the finished form through
 * ShowModal, which returns once the button's handler has set a modal result or the form is closed.
 */
#include "ui/Dialogs.h"

#include <algorithm>
#include <cmath>

#include "ui/Cp1250.h"
#include "ui/StdCtrls.h"
#include "ui/WindowSystem.h"

namespace {

constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kTextWidth = 360;  // the widest a line of the text gets before it wraps
constexpr int kButtonWidth = 75, kButtonHeight = 25;
constexpr TColor kCaptionColor = 0x000080;

// The stop sign: a red disc with a white cross, drawn once.
class TStopSign : public TGraphicControl {
public:
    explicit TStopSign(TComponent* AOwner) : TGraphicControl(AOwner) {
        FWidth = kIconSize;
        FHeight = kIconSize;
    }
    void Paint(TCanvas& canvas) override { canvas.Draw(0, 0, Picture()); }

private:
    static const platform::Image& Picture() {
        static const platform::Image image = [] {
            platform::Image im{kIconSize, kIconSize, {}};
            im.pixels.resize(static_cast<std::size_t>(kIconSize) * kIconSize, 0);
            // The centre lies between pixels, at 15.5, and the radius is 15. Pixels outside the
            // disc keep the 0 they were filled with.
            const double c = (kIconSize - 1) / 2.0, r = kIconSize / 2.0 - 1;
            for (int y = 0; y < kIconSize; ++y)
                for (int x = 0; x < kIconSize; ++x) {
                    const double dx = x - c, dy = y - c;
                    if (dx * dx + dy * dy > r * r) continue;
                    // Offsets differ by whole numbers, so each diagonal is five pixels wide in a
                    // row (differences -2 to 2); inCross cuts the arms off at 8.25 from the
                    // centre.
                    const bool cross = std::abs(dx - dy) < 2.2 || std::abs(dx + dy) < 2.2;
                    const bool inCross = std::abs(dx) < r * 0.55 && std::abs(dy) < r * 0.55;
                    im.pixels[static_cast<std::size_t>(y) * kIconSize + x] =
                        cross && inCross ? 0xFFFFFFFF : 0xFFD01010;
                }
            return im;
        }();
        return image;
    }
};

}  // namespace

TMessageForm::TMessageForm(TComponent* AOwner, const std::string& text, const std::string& caption,
                           platform::MessageIcon icon)
    : TForm(AOwner) {
    const bool framed = WindowSystem().GetCapabilities().windowFrames;
    // Set before the window exists, because CreateParams reads the border style only when the
    // window is made.
    SetBorderStyle(framed ? bsDialog : bsNone);
    SetFormStyle(fsStayOnTop);
    SetPosition(poScreenCenter);
    SetScaled(false);
    SetCaption(caption);

    const platform::Font font = FFont.ToPlatform();
    const std::string utf8 = Cp1250ToUtf8(text);
    const int oneLine = WindowSystem().MeasureText(utf8, font, platform::kTextLeft, 0).width;
    // A text 200 wide keeps that width; one 500 wide is cut to 360 and wraps, which the second
    // measurement turns into a height. The lower bound keeps the wrap width above zero.
    const int textWidth = std::clamp(oneLine, 1, kTextWidth);
    const int textHeight = WindowSystem().MeasureText(utf8, font, platform::kTextWordWrap, textWidth).height;

    int top = 0, width = 0;
    TLabel* bar = nullptr;
    if (!framed) {
        // No system caption: the ui draws one, as a bar across the top.
        bar = new TLabel(this);
        bar->SetParent(this);
        bar->SetAutoSize(false);
        bar->SetColor(kCaptionColor);
        bar->Font().Color = clWhite;
        bar->Font().Style = fsBold;
        bar->SetParentFont(false);
        bar->SetCaption(" " + caption);
        const platform::Size s = WindowSystem().MeasureText(" " + Cp1250ToUtf8(caption) + " ",
                                                            bar->Font().ToPlatform(), platform::kTextLeft, 0);
        top = s.height + 6;
        width = s.width;
    }
    int left = kMargin;
    if (icon == platform::MessageIcon::Stop) {
        auto* sign = new TStopSign(this);
        sign->SetParent(this);
        sign->SetBounds(kMargin, top + kMargin, kIconSize, kIconSize);
        left += kIconSize + kMargin;
    }
    FText = new TLabel(this);
    FText->SetParent(this);
    FText->SetAutoSize(false);
    FText->SetWordWrap(true);
    FText->SetTransparent(true);
    FText->SetCaption(text);
    const int bodyHeight = std::max(textHeight, icon == platform::MessageIcon::Stop ? kIconSize : 0);
    // Centres a short text beside the sign: 13 high against 32 moves it down 9. A text taller than
    // the sign starts at the top margin.
    FText->SetBounds(left, top + kMargin + (bodyHeight - textHeight) / 2, textWidth, textHeight);

    // With the sign and a text 200 wide, left is 56 and the width 268; a longer caption widens it
    // further.
    width = std::max({width, left + textWidth + kMargin, kButtonWidth + 2 * kMargin});
    const int buttonTop = top + kMargin + bodyHeight + kMargin;
    FButton = new TButton(this);
    FButton->SetParent(this);
    FButton->SetCaption("OK");
    FButton->SetDefault(true);
    // DialogKey looks the button up by these two flags, so Enter and Esc both click it.
    FButton->SetCancel(true);
    FButton->SetBounds((width - kButtonWidth) / 2, buttonTop, kButtonWidth, kButtonHeight);
    FButton->OnClick = [this](TObject*) { SetModalResult(mrOk); };
    if (bar) bar->SetBounds(0, 0, width, top);
    // The position is provisional: poScreenCenter moves the form at its first showing, using this
    // size.
    SetBounds(0, 0, width, buttonTop + kButtonHeight + kMargin);
}

void ShowUiMessageBox(const std::string& text, const std::string& caption, platform::MessageIcon icon) {
    TMessageForm box(nullptr, text, caption, icon);
    box.ShowModal();
}
