// What the forms paint, on the fake backend's recording canvas: every control is drawn by its
// form, in the form's coordinates and in stacking order; only the form is a window.
#include <gtest/gtest.h>

#include "ProgramFixture.h"
#include "ui/Forms.h"
#include "ui/TReader.h"

namespace {

using Ops = std::vector<std::string>;

class Paint : public ProgramTest {
protected:
    Ops Screen(platform::WindowId w) {
        platform::RecordingCanvas canvas;
        fake.Paint(w, canvas);
        return canvas.ops;
    }
};

TEST_F(Paint, EveryControlByItsFormInStackingOrder) {
    // The button comes first in the description, the shape after it: the shape lies above it.
    auto* form = new TForm(Application);
    TReader("paint.kfm", R"(
object Form1: TForm
  BorderStyle = bsNone
  ClientWidth = 100
  ClientHeight = 60
  Color = clWhite
  object Button1: TButton
    Left = 10
    Top = 20
    Width = 40
    Height = 20
    Caption = 'OK'
  end
  object Shape1: TShape
    Left = 5
    Top = 6
    Width = 30
    Height = 40
  end
  object Shape2: TShape
    Left = 50
    Width = 10
    Height = 10
    Visible = False
  end
end
)")
        .ReadRootComponent(form);
    form->Show();
    auto* button = dynamic_cast<TWinControl*>(form->FindComponent("Button1"));
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->HandleAllocated()) << "a control is no window of the system";
    EXPECT_EQ(button->Handle(), form->Handle()) << "it is drawn in its form's";
    for (const auto& [id, w] : fake.Windows()) EXPECT_NE(w.params.title, "Button1") << id;

    const Ops expected = {
        "FillRect 0 0 100 60 #FFFFFF",
        // The button in the form's coordinates...
        "FillRect 10 20 50 40 #F0F0F0",
        "FillRect 10 20 50 21 #000000",
        "FillRect 10 39 50 40 #000000",
        "FillRect 10 21 11 39 #000000",
        "FillRect 49 21 50 39 #000000",
        "DrawString 10 20 50 40 c MS Sans Serif 11 #000000 OK",
        // ...and Shape1 over it; the hidden Shape2 is not drawn.
        "FillRect 5 6 35 46 #FFFFFF",
        "FillRect 5 6 35 7 #000000",
        "FillRect 5 45 35 46 #000000",
        "FillRect 5 7 6 45 #000000",
        "FillRect 34 7 35 45 #000000",
    };
    EXPECT_EQ(Screen(form->Handle()), expected);
}

TEST_F(Paint, TheAboutCardsPictureLabelsAndFrame) {
    CreateForms(true, true);
    Ops card;
    fake.Post([&] {
        card = Screen(AboutForm->Handle());
        AboutForm->Close();
    });
    AboutForm->ShowModal();
    const Ops expected = {
        "FillRect 0 0 201 228 #FFFFFF",
        "DrawImage 0 24 200x190",
        "DrawString 16 16 64 29 l Verdana 11 bold #000000 program ",
        "DrawString 48 24 160 56 l Verdana 27 bold italic #000000 Kulifa 2",
        "DrawString 16 64 185 181 cw Verdana 11 bold #000000 Program Kulifa 2 zobrazí na ploše mouchu, "
        "které se jen tak nezbavíte. Pokud totiž přes ní přejedete myší, objeví se na jiném místě. Tento "
        "program je FREEWARE, pokud se Vám ale líbil, můžete mi třeba e-mailnout na kulifa@example.org",
        // The frame: a one-pixel black pen around the whole card, over the picture.
        "FillRect 0 0 201 1 #000000",
        "FillRect 0 227 201 228 #000000",
        "FillRect 0 1 1 227 #000000",
        "FillRect 200 1 201 227 #000000",
        // The default button, right of the card where it is never seen; the cover draws nothing.
        "FillRect 222 112 297 137 #F0F0F0",
        "FillRect 222 112 297 113 #000000",
        "FillRect 222 136 297 137 #000000",
        "FillRect 222 113 223 136 #000000",
        "FillRect 296 113 297 136 #000000",
        "DrawString 222 112 297 137 c MS Sans Serif 11 #000000 Zavřít",
    };
    EXPECT_EQ(card, expected);
}

}  // namespace
