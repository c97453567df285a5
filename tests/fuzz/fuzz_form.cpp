// Any text as a form description: either the reader's own exception (EReadError, EParserError
// or another of the program's family), or a form that loads; never a crash, a hang or a leak.
// The form is read on the fake backend with every class the program registers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "components/ComponentClasses.h"
#include "platform/fake/FakeBackend.h"
#include "ui/WindowSystem.h"
#include "ui/Exceptions.h"
#include "ui/Forms.h"
#include "ui/TReader.h"

namespace {

class TFuzzForm : public TForm {
public:
    explicit TFuzzForm(TComponent* owner) : TForm(owner) {
        RegisterMethod("Notify", TNotifyEvent([](TObject*) {}));
        RegisterMethod("Move", TMouseMoveEvent([](TObject*, TShiftState, int, int) {}));
    }
    static const TClassInfo& StaticClassInfo() {
        static const TClassInfo info = MakeClassInfo<TFuzzForm>("TFuzzForm", TForm::StaticClassInfo(), false);
        return info;
    }
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fresh backend for every input: its call log would otherwise grow without bound.
    platform::FakeBackend fake;
    SetWindowSystem(&fake);
    {
        TApplication app("Kulifa2");
        RegisterComponentClasses();
        auto* form = new TFuzzForm(&app);
        try {
            TReader reader("fuzz.kfm", std::string(reinterpret_cast<const char*>(data), size));
            reader.ReadRootComponent(form);
        } catch (const Exception&) {
        }
    }
    SetWindowSystem(nullptr);
    return 0;
}
