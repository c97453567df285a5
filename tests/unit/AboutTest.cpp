// The about card on the fake backend: modal showing, the ways to close it, labels, scaling.
#include <gtest/gtest.h>

#include "ProgramFixture.h"
#include "components/Glassbut.h"
#include "ui/Cp1250.h"
#include "ui/Exceptions.h"
#include "ui/StdCtrls.h"

namespace {

using platform::Key;
using platform::MouseButton;

class About : public ProgramTest {
public:
    void StartProgram() override {
        ProgramTest::StartProgram();
        CreateForms(true, true);
    }
    platform::WindowId Card() { return AboutForm->Handle(); }
    // The cover is drawn in the card's window: input for it goes to the card's.
    platform::WindowId Glass() { return Card(); }
    TLabel* Label(const char* name) { return dynamic_cast<TLabel*>(AboutForm->FindComponent(name)); }
    // Shows the card modally; `inside` runs in its loop. Returns the modal result.
    TModalResult ShowWith(std::function<void()> inside) {
        fake.Post(std::move(inside));
        return AboutForm->ShowModal();
    }
};

TEST_F(About, CreatedHiddenAtStartUp) {
    EXPECT_FALSE(AboutForm->Visible());
    // The window is looked up only if a handle is already allocated, so a card that has no window
    // yet also passes as hidden.
    EXPECT_FALSE(AboutForm->HandleAllocated() && fake.Win(Card()).visible);
    EXPECT_EQ(Application->MainForm(), MainForm);
    EXPECT_EQ(AboutForm->ClientWidth(), 201);
    EXPECT_EQ(AboutForm->ClientHeight(), 228);
}

TEST_F(About, ModalShowingDisablesOthersCentresOnceAndRestores) {
    const platform::WindowId fly = MainForm->Handle();
    fake.screen = {1025, 769};
    // Both flags start at the value that fails the checks below, so a function that never ran in
    // the loop cannot pass by accident.
    bool flyDisabled = false, flyEscaped = true;
    platform::Rect where;
    ShowWith([&] {
        flyDisabled = !fake.Win(fly).enabled;
        flyEscaped = fake.MouseMove(fly, {20, 10});
        where = fake.Win(Card()).params.bounds;
        EXPECT_TRUE(AboutForm->Active());
        AboutForm->Close();
    });
    EXPECT_TRUE(flyDisabled);
    EXPECT_FALSE(flyEscaped);  // the fly does not react while the card is open
    EXPECT_EQ(where, (platform::Rect{412, 270, 412 + 201, 270 + 228}));  // (1025-201)/2, (769-228)/2
    EXPECT_FALSE(fake.Win(Card()).visible);
    EXPECT_TRUE(fake.Win(fly).enabled);
    EXPECT_TRUE(MainForm->Active());
    EXPECT_TRUE(fake.MouseMove(fly, {20, 10}));  // and it escapes again afterwards

    // Later showings keep the first place.
    fake.screen = {800, 600};
    // Centring anew on 800 x 600 would give (800-201)/2 = 299 and (600-228)/2 = 186, so finding
    // 412 and 270 again proves that the place was not recomputed.
    ShowWith([&] {
        where = fake.Win(Card()).params.bounds;
        AboutForm->Close();
    });
    EXPECT_EQ(where.left, 412);
    EXPECT_EQ(where.top, 270);
}

TEST_F(About, CentringClampsAtZero) {
    // The card is larger than this screen both ways: (150-201)/2 and (100-228)/2 are negative, and
    // a negative corner has to become 0.
    fake.screen = {150, 100};
    platform::Rect where;
    ShowWith([&] {
        where = fake.Win(Card()).params.bounds;
        AboutForm->Close();
    });
    EXPECT_EQ(where.left, 0);
    EXPECT_EQ(where.top, 0);
}

TEST_F(About, EveryWayOfDismissingGoesThroughButton2Click) {
    struct Case {
        const char* what;
        std::function<bool(About&)> act;
        int clicks = 1;
    };
    const Case cases[] = {
        {"click on the picture",
         [](About& t) {
             return t.fake.Click(t.Glass(), {100, 120});
         }},
        {"click on the frame",
         [](About& t) {
             return t.fake.Click(t.Glass(), {0, 0});
         }},
        {"click on the bottom row",
         [](About& t) {
             return t.fake.Click(t.Glass(), {100, 227});
         }},
        // The first click closes the card; the second press, while the card is still up, is
        // the cover's double click, which closes it again.
        {"double click",
         [](About& t) {
             return t.fake.DoubleClick(t.Glass(), MouseButton::Left, {50, 50});
         },
         2},
        {"Enter", [](About& t) { return t.fake.Key(Key::Enter); }},
        {"Escape", [](About& t) { return t.fake.Key(Key::Escape); }},
        {"Space", [](About& t) { return t.fake.Key(Key::Space); }},
    };
    for (const auto& c : cases) {
        int clicks = 0;
        TControl* button2 = dynamic_cast<TControl*>(AboutForm->FindComponent("Button2"));
        TControl* glass = dynamic_cast<TControl*>(AboutForm->FindComponent("GlassButton1"));
        // Count the calls on the way to the handler.
        auto counted = [&](TObject* s) {
            ++clicks;
            AboutForm->Button2Click(s);
        };
        button2->OnClick = counted;
        glass->OnClick = counted;
        glass->OnDblClick = counted;
        bool delivered = false;
        const TModalResult r = ShowWith([&] { delivered = c.act(*this); });
        EXPECT_TRUE(delivered) << c.what;
        EXPECT_EQ(r, mrCancel) << c.what;
        EXPECT_EQ(clicks, c.clicks) << c.what;
        EXPECT_FALSE(AboutForm->Visible()) << c.what;
    }
}

TEST_F(About, TheHiddenButtonHoldsTheFocusOutsideTheCard) {
    ShowWith([&] {
        auto* button2 = dynamic_cast<TWinControl*>(AboutForm->FindComponent("Button2"));
        EXPECT_EQ(fake.FocusedWindow(), Card()) << "the system sees the card's window only";
        EXPECT_TRUE(button2->Focused());
        EXPECT_EQ(AboutForm->ActiveControl(), button2);
        EXPECT_GE(button2->Left(), AboutForm->ClientWidth());  // wholly right of the card
        EXPECT_FALSE(dynamic_cast<TWinControl*>(AboutForm->FindComponent("GlassButton1"))->TabStop());
        AboutForm->Close();
    });
}

TEST_F(About, RefusedWhileVisibleWithTheCardStaying) {
    std::string error;
    ShowWith([&] {
        try {
            // The second call is made from inside the first one's loop and its exception is caught
            // right here. The outer showing has to survive it, which the visibility check and the
            // normal Close then confirm.
            AboutForm->ShowModal();
        } catch (const EInvalidOperation& e) {
            error = e.Message();
        }
        EXPECT_TRUE(AboutForm->Visible());
        AboutForm->Close();
    });
    EXPECT_EQ(error, "Cannot make a visible window modal");
}

TEST_F(About, LabelsFitTheirTextFromTheFirstShowingOn) {
    // Measuring loads fonts, so it waits for the card's first showing: until then the labels
    // keep their stored sizes.
    EXPECT_EQ(Label("Label1")->Width(), 60);
    EXPECT_EQ(Label("Label2")->Height(), 32);
    AboutForm->Show();
    // The fake's metrics: (height + 1) / 2 pixels a character, height * 13 / 11 a line.
    EXPECT_EQ(Label("Label1")->Width(), 8 * 6);
    EXPECT_EQ(Label("Label1")->Height(), 13);
    // Label2's font is 27 pixels high, so a character takes (27 + 1) / 2 = 14 pixels and 8 of them
    // 112. A line is 27 * 13 / 11 = 31.9, which comes out as 32, the same as the stored height.
    EXPECT_EQ(Label("Label2")->Width(), 8 * 14);
    EXPECT_EQ(Label("Label2")->Height(), 32);
    // Label3 keeps its width and takes the height of its wrapped lines: 6-pixel characters
    // broken at spaces to fit 169 pixels give nine lines.
    TLabel* l3 = Label("Label3");
    // At 6 pixels a character, 169 pixels hold 28 whole characters a line, and nine lines of 13
    // pixels make 117.
    EXPECT_EQ(l3->Width(), 169);
    EXPECT_EQ(l3->Height(), 9 * 13);
    // The caption is kept in code page 1250, so it is converted before the search; its accented
    // letters would not match the UTF-8 literals otherwise.
    EXPECT_NE(Cp1250ToUtf8(l3->Caption()).find("zobrazí"), std::string::npos);
    EXPECT_NE(Cp1250ToUtf8(l3->Caption()).find("kulifa@example.org"), std::string::npos);
}

TEST_F(About, ScaledByTheDisplaysTextSize) {
    struct Case {
        int ppi;
        int clientWidth, clientHeight;
        int label1Left, label2FontHeight;
    };
    // At 120 ppi the form font becomes 14 pixels, which measures 17: everything grows by 17/13.
    const Case cases[] = {{96, 201, 228, 16, -27}, {120, 263, 298, 21, -35}};
    for (const auto& c : cases) {
        fake.pixelsPerInch = c.ppi;
        // The restart follows the change of ppi so that the forms are created under the new value.
        Restart();
        AboutForm->Show();  // the text height is measured for the first showing
        // At 120 ppi: 201 * 17 / 13 = 262.8 gives 263, 228 gives 298.2 and so 298, 16 gives 20.9
        // and so 21, and the font height 27 gives 35.3 and so 35.
        EXPECT_EQ(AboutForm->ClientWidth(), c.clientWidth) << c.ppi;
        EXPECT_EQ(AboutForm->ClientHeight(), c.clientHeight) << c.ppi;
        EXPECT_EQ(Label("Label1")->Left(), c.label1Left) << c.ppi;
        EXPECT_EQ(Label("Label2")->Font().Height, c.label2FontHeight) << c.ppi;
        // The fly is never scaled.
        EXPECT_EQ(MainForm->ClientWidth(), 104);
    }
}

}  // namespace

namespace {

TEST_F(About, ThePictureIsTheBuiltInJpegAtItsNaturalSize) {
    auto* image = dynamic_cast<TImage*>(AboutForm->FindComponent("Image1"));
    ASSERT_TRUE(image && image->Picture().Graphic());
    const TGraphic& g = *image->Picture().Graphic();
    EXPECT_NE(dynamic_cast<const TJPEGImage*>(&g), nullptr);
    EXPECT_EQ(g.Width(), 200);
    EXPECT_EQ(g.Height(), 190);
    // Each channel may fall a little short of full white, because JPEG compression does not keep a
    // flat background exact.
    auto whitish = [](std::uint32_t p) {
        return ((p >> 16) & 0xFF) > 0xF0 && ((p >> 8) & 0xFF) > 0xF0 && (p & 0xFF) > 0xF0;
    };
    for (auto [x, y] : {std::pair{0, 0}, {199, 0}, {0, 189}, {199, 189}})
        EXPECT_TRUE(whitish(g.Image().At(x, y))) << x << "," << y;
    int coloured = 0;
    for (auto p : g.Image().pixels) coloured += !whitish(p);
    // At least a tenth of the 38000 pixels, more than 3800, must differ from the background, which
    // a blank or nearly blank picture would not reach.
    EXPECT_GT(coloured, 200 * 190 / 10);  // there is a fly on it
}

TEST_F(About, TheCoverMovesWithoutTheWindowSystem) {
    auto* glass = dynamic_cast<TWinControl*>(AboutForm->FindComponent("GlassButton1"));
    fake.Post([&] {
        const std::size_t mark = fake.log.size();
        glass->SetBounds(1, 2, 30, 40);
        EXPECT_EQ(fake.log.size(), mark) << "the card repaints; nothing else changes";
        EXPECT_TRUE(fake.Win(Card()).dirty);
        // It still takes the clicks where it is now, and only there.
        int clicks = 0;
        glass->OnClick = [&](TObject*) { ++clicks; };
        fake.Click(Card(), {100, 100});
        EXPECT_EQ(clicks, 0);
        fake.Click(Card(), {5, 5});
        EXPECT_EQ(clicks, 1);
        AboutForm->Close();
    });
    AboutForm->ShowModal();
    // A fresh cover is 32 x 32.
    TGlassButton fresh(nullptr);
    EXPECT_EQ(fresh.Width(), 32);
    EXPECT_EQ(fresh.Height(), 32);
    EXPECT_FALSE(fresh.TabStop());
}

}  // namespace
