/*
 * Reads form descriptions from text into real components and checks what gets applied, in which
 * order, and how errors are worded. A small probe component writes its name to the shared gTrace
 * whenever a property, a reference or the end of loading reaches it, and a probe form supplies a
 * method that descriptions can name as a handler. The fixture builds an application on the fake
 * backend for each test and empties the trace, so a trace holds the events of one test only.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/fake/FakeBackend.h"
#include "ui/WindowSystem.h"
#include "ui/Exceptions.h"
#include "ui/Forms.h"
#include "ui/Properties.h"
#include "ui/StdCtrls.h"
#include "ui/TReader.h"

namespace {

std::vector<std::string> gTrace;

// Records when its properties are applied, when it is told loading ended and when its
// reference is resolved.
class TProbe : public TComponent {
public:
    using TComponent::TComponent;
    static const TClassInfo& StaticClassInfo() {
        static const TClassInfo info = [] {
            TClassInfo i = MakeClassInfo<TProbe>("TProbe", TComponent::StaticClassInfo());
            using namespace props;
            // The setter refuses negative numbers by throwing. This gives the tests a failure from
            // inside a property, which the reader has to wrap with the component and property
            // name.
            i.Properties["Value"] = Int<TProbe>([](TProbe& p, int v) {
                if (v < 0) throw EInvalidOperation("Value must not be negative");
                gTrace.push_back(p.Name() + ".Value=" + std::to_string(v));
            });
            // The setter gets the component itself, not its name, so it can run only once the
            // other component exists. That is why the trace shows it later than plain values.
            i.Properties["Other"] = Reference<TProbe, TProbe>(
                [](TProbe& p, TProbe* o) { gTrace.push_back(p.Name() + ".Other=" + o->Name()); });
            i.Properties["OnPoke"] =
                Handler<TProbe, TNotifyEvent>([](TProbe& p, const TNotifyEvent& e) { p.OnPoke = e; });
            return i;
        }();
        return info;
    }
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    void Loaded() override {
        TComponent::Loaded();
        gTrace.push_back(Name() + ".Loaded");
    }
    TNotifyEvent OnPoke;
};

class TProbeForm : public TForm {
public:
    explicit TProbeForm(TComponent* owner) : TForm(owner) {
        // The name is registered in the constructor because the reader looks up handlers while it
        // reads. The lambda keeps a pointer to the form, so the handler must not be called after
        // the form is destroyed.
        RegisterMethod("ProbePoke", TNotifyEvent([this](TObject*) { ++pokes; }));
    }
    static const TClassInfo& StaticClassInfo() {
        static const TClassInfo info =
            MakeClassInfo<TProbeForm>("TProbeForm", TForm::StaticClassInfo(), false);
        return info;
    }
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    int pokes = 0;
};

class Reader : public ::testing::Test {
protected:
    void SetUp() override {
        // The window system is set before the application object is built and cleared only after
        // that object is gone, so the application and its forms have a backend for their whole
        // life.
        SetWindowSystem(&fake);
        app = std::make_unique<TApplication>("Kulifa2");
        RegisterUiClasses();
        RegisterComponentClass(TProbe::StaticClassInfo());
        gTrace.clear();
    }
    void TearDown() override {
        app.reset();
        SetWindowSystem(nullptr);
    }
    // Reads text into a fresh form; the form is owned by the application.
    TProbeForm* Read(const std::string& text) {
        // The form is not deleted here, even when reading throws. In the table of errors the
        // half-read forms therefore stay with the application until TearDown destroys it.
        auto* form = new TProbeForm(app.get());
        TReader reader("test.kfm", text);
        reader.ReadRootComponent(form);
        return form;
    }
    // Turns the outcome into one string, so that a table can compare class and message together. A
    // description that loads without complaint gives "no error", which matches none of the
    // expected texts.
    std::string ReadError(const std::string& text) {
        try {
            Read(text);
        } catch (const Exception& e) {
            return std::string(e.ClassName()) + ": " + e.Message();
        }
        return "no error";
    }
    platform::FakeBackend fake;
    std::unique_ptr<TApplication> app;
};

TEST_F(Reader, PropertiesInStoredOrderThenLoadedThenReferences) {
    TProbeForm* form = Read(R"(
object Form1: TProbeForm   # the root
  Caption = 'It''s a #1'
  object A: TProbe
    Other = B
    Value = 1
    OnPoke = ProbePoke
  end
  object B: TProbe
    Value = 2
  end
end
)");
    EXPECT_EQ(form->Caption(), "It's a #1");
    // Other is stored first in A but comes last in the trace: B does not exist yet when that line
    // is read. Both values are applied before either Loaded call, and the reference is resolved
    // after both.
    EXPECT_EQ(gTrace,
              (std::vector<std::string>{"A.Value=1", "B.Value=2", "A.Loaded", "B.Loaded", "A.Other=B"}));
    auto* a = dynamic_cast<TProbe*>(form->FindComponent("A"));
    ASSERT_TRUE(a && a->OnPoke);
    a->OnPoke(a);
    EXPECT_EQ(form->pokes, 1);
    EXPECT_FALSE(a->Loading());
}

TEST_F(Reader, ErrorsNameWhatIsWrong) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The class of the error shows how far reading got. 'x' for Left is a proper string of the
    // wrong kind, so it fails as a property with EReadError, while 12x is no token at all and
    // fails with the line. 99999999999 is above 2147483647, the largest 32-bit integer, and is
    // refused the same way.
    const Case cases[] = {
        // A failure while a property is applied: component, property, the wrapped message.
        {"object F: TProbeForm\n object A: TProbe\n  Value = -1\n end\nend",
         "EReadError: Error reading A.Value: Value must not be negative"},
        {"object F: TProbeForm\n Left = 'x'\nend",
         "EReadError: Error reading F.Left: Invalid property value"},
        {"object F: TProbeForm\n BorderStyle = bsRound\nend",
         "EReadError: Error reading F.BorderStyle: Invalid property value"},
        {"object F: TProbeForm\n Colour = clWhite\nend",
         "EReadError: Error reading F.Colour: Property Colour does not exist"},
        {"object F: TProbeForm\n object A: TProbe\n  OnPoke = Missing\n end\nend",
         "EReadError: Error reading A.OnPoke: Method Missing not found"},
        {"object F: TProbeForm\n object A: TProbe\n  Other = Nobody\n end\nend",
         "EReadError: Error reading A.Other: Component Nobody not found"},
        {"object F: TProbeForm\n Caption = {nothing.bin}\nend",
         "EReadError: Error reading F.Caption: Invalid property value"},
        // The text itself is not well formed: file and line.
        {"object F: TProbeForm\n object A: TNoSuchClass\n end\nend",
         "EParserError: test.kfm:2: class TNoSuchClass not found"},
        {"object F: TProbeForm\n Left = 12x\nend", "EParserError: test.kfm:2: '12x' is not a valid integer"},
        {"object F: TProbeForm\n Left = 99999999999\nend",
         "EParserError: test.kfm:2: '99999999999' is not a valid integer"},
        {"object F: TProbeForm\n Caption = 'open\nend", "EParserError: test.kfm:2: the string is not closed"},
        {"object F: TProbeForm\n Left 12\nend", "EParserError: test.kfm:2: expected 'Property = value'"},
        {"object F: TProbeForm\n Left = 1\n", "EParserError: test.kfm:2: 'end' expected for F"},
        {"object F: TMainForm\nend",
         "EParserError: test.kfm:1: the description is for TMainForm, not TProbeForm"},
        {"object F: TProbeForm\n object A: TProbe\n end\n object A: TProbe\n end\nend",
         "EParserError: test.kfm:4: a component named A already exists"},
        {"object F: TProbeForm\nend\nend", "EParserError: test.kfm:3: text after the last 'end'"},
        {"  # nothing but a comment\n", "EParserError: test.kfm:1: the description is empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadError(c.text), c.error) << c.text;
}

TEST_F(Reader, BrokenDescriptionFixture) {
    std::ifstream in(KULIFA_FIXTURES "/broken.kfm");
    // Without this check a missing file would be read as empty text and fail later with a
    // misleading message.
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    // The path names the nested property in full, from the component through Font to Height.
    EXPECT_EQ(ReadError(text.str()), "EReadError: Error reading Label1.Font.Height: Invalid property value");
}

}  // namespace
