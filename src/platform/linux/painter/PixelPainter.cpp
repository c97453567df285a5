// The pixel painter of platform/PixelPainter.h on FreeType and fontconfig. Starting it costs
// nothing: the two libraries themselves (TextLibraries.h), fontconfig's configuration and the
// faces are loaded when text is first measured or drawn, so a program that only shows a
// picture never loads them.

#include "platform/PixelPainter.h"

#include "BufferCanvas.h"
#include "TextLayout.h"
#include "TextLibraries.h"
#include "TextStack.h"

namespace platform {

namespace {

class FreeTypePaintingLibrary;
FreeTypePaintingLibrary* current = nullptr;

class FreeTypePaintingLibrary final : public PaintingLibrary {
public:
    FreeTypePaintingLibrary() { current = this; }
    ~FreeTypePaintingLibrary() override {
        current = nullptr;
        if (!text_) return;
        text_.reset();
        // fontconfig keeps its configuration and caches for as long as the process runs; they
        // go with the painter, which is the last to use them.
        painter::TextLib().FcFini();
    }

    Size MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) override {
        return painter::MeasureBlock(Text().Face(font), text, flags, maxWidth);
    }

    painter::TextStack& Text() {
        if (!text_) text_ = std::make_unique<painter::TextStack>();
        return *text_;
    }

private:
    std::unique_ptr<painter::TextStack> text_;
};

}  // namespace

std::unique_ptr<PaintingLibrary> PaintingLibrary::Start(const std::string& /*programName*/) {
    if (current) throw Error("the painting library is already started");
    return std::make_unique<FreeTypePaintingLibrary>();
}

std::unique_ptr<PixelCanvas> PixelCanvas::Create(std::uint32_t* pixels, int width, int height, int scale) {
    return std::make_unique<painter::BufferCanvas>(pixels, width, height, scale, []() -> painter::TextStack& {
        if (!current) throw Error("text drawn before the painting library was started");
        return current->Text();
    });
}

}  // namespace platform
