#include "TextLayout.h"

#include <cmath>

#include "Utf8.h"

namespace platform::painter {

namespace {

bool IsSpace(char32_t c) {
    return c == ' ' || c == 0x1680 || (c >= 0x2000 && c <= 0x200A && c != 0x2007) || c == 0x205F ||
           c == 0x3000;
}

bool IsHardBreak(char32_t c) { return c == '\n' || c == 0x2028 || c == 0x2029; }

// Characters that take no room and show nothing: other controls, joiners, marks of direction.
bool IsInvisible(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

// The classes of the line-breaking rules that these texts meet: letters, digits, the hyphen,
// the dashes after which a line may break, the slash, the punctuation that never starts a line,
// opening brackets, and ideographs, between which lines break anywhere.
enum class Kind {
    Letter,
    Digit,
    Hyphen,
    Dash,
    LongDash,
    Slash,
    Exclamation,
    Infix,
    Closing,
    Opening,
    Ideograph
};

Kind KindOf(char32_t c) {
    if (c >= '0' && c <= '9') return Kind::Digit;
    switch (c) {
        case '-':
            return Kind::Hyphen;
        case 0x2010:
        case 0x2012:
        case 0x2013:
            return Kind::Dash;
        case 0x2014:
            return Kind::LongDash;
        case '/':
            return Kind::Slash;
        case '!':
        case '?':
            return Kind::Exclamation;
        case ',':
        case '.':
        case ':':
        case ';':
            return Kind::Infix;
        case ')':
        case ']':
        case '}':
            return Kind::Closing;
        case '(':
        case '[':
        case '{':
            return Kind::Opening;
        default:
            break;
    }
    if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF))
        return Kind::Ideograph;
    return Kind::Letter;
}

// Punctuation that stays with what goes before it, across spaces too.
bool Clings(Kind k) {
    return k == Kind::Closing || k == Kind::Exclamation || k == Kind::Infix || k == Kind::Slash;
}

// Whether a line may break between two characters with no space between them.
bool BreakBetween(Kind a, Kind b) {
    if (Clings(b) || a == Kind::Opening) return false;
    if (b == Kind::Hyphen || b == Kind::Dash) return false;
    if (a == Kind::Ideograph || b == Kind::Ideograph) return true;
    if (a == Kind::LongDash || b == Kind::LongDash) return a != b;
    if (a == Kind::Hyphen || a == Kind::Slash) return b != Kind::Digit;
    return a == Kind::Dash || a == Kind::Exclamation;
}

// Whether a line may break after spaces, between the characters before and after them.
bool BreakAfterSpaces(Kind before, Kind after) { return !Clings(after) && before != Kind::Opening; }

struct Run {
    std::u32string text;
    std::vector<unsigned> glyphs;
    std::vector<Fixed> advances;
    std::vector<bool> visible;
};

// One line's characters [begin, end) and its widths.
struct Span {
    size_t begin = 0;
    size_t end = 0;
    Fixed advance = 0;
    Fixed width = 0;
};

void BreakParagraph(FontFace& face, const Run& run, size_t begin, size_t end, bool wrap, Fixed maxWidth,
                    std::vector<Span>& out) {
    const auto lastGlyphBearing = [&](size_t from, size_t to) {
        for (size_t i = to; i > from; --i)
            if (run.visible[i - 1] && !IsSpace(run.text[i - 1]))
                return static_cast<Fixed>(face.NegativeRightBearing(run.glyphs[i - 1]) * 64);
        return Fixed{0};
    };
    Span line{begin, begin, 0, 0};
    Fixed pending = 0;  // the spaces after the line's last word
    Fixed bearing = 0;  // how far that word's ink reaches past its advance, 0 or less
    size_t i = begin;
    while (i < end && IsSpace(run.text[i])) pending += run.advances[i++];
    while (i < end) {
        // A word runs to the next place a line may break, across spaces it may not break after.
        const size_t start = i;
        Fixed word = 0;
        size_t next = i;
        Fixed spaces = 0;
        for (;;) {
            word += run.advances[i++];
            while (i < end && !IsSpace(run.text[i]) &&
                   !BreakBetween(KindOf(run.text[i - 1]), KindOf(run.text[i])))
                word += run.advances[i++];
            next = i;
            spaces = 0;
            while (next < end && IsSpace(run.text[next])) spaces += run.advances[next++];
            if (next < end && next > i &&
                !BreakAfterSpaces(KindOf(run.text[i - 1]), KindOf(run.text[next]))) {
                word += spaces;
                i = next;
                continue;
            }
            break;
        }
        const Fixed wordBearing = lastGlyphBearing(start, i);
        if (wrap && line.end > line.begin && line.advance + pending + word - wordBearing > maxWidth) {
            // The spaces at a break belong to the line above and take no room there; the ink
            // of the line's last glyph counts where no space follows it.
            line.width = line.advance - (pending > 0 ? 0 : bearing);
            out.push_back(line);
            line = Span{start, start, 0, 0};
            pending = 0;
        }
        line.advance += pending + word;
        line.end = next;
        pending = spaces;
        bearing = wordBearing;
        i = next;
    }
    // The paragraph's last line keeps its spaces.
    line.end = end;
    line.width = line.advance - (pending > 0 ? 0 : bearing) + pending;
    line.advance += pending;
    out.push_back(line);
}

}  // namespace

TextBlock LayOut(FontFace& face, const std::string& utf8, bool wrap, int maxWidth) {
    Run run;
    run.text = DecodeUtf8(utf8);
    const size_t n = run.text.size();
    run.glyphs.assign(n, 0);
    run.advances.assign(n, 0);
    run.visible.assign(n, false);
    for (size_t i = 0; i < n; ++i) {
        char32_t& c = run.text[i];
        if (c == '\t' || c == '\r') c = ' ';
        if (IsHardBreak(c) || IsInvisible(c)) continue;
        run.visible[i] = true;
        run.glyphs[i] = face.GlyphFor(c);
        run.advances[i] = face.Advance(run.glyphs[i]);
    }
    // Pairs kern across spaces and words alike, but not across a line feed.
    for (size_t i = 0; i < n; ++i) {
        if (!run.visible[i]) continue;
        size_t j = i + 1;
        while (j < n && !run.visible[j] && !IsHardBreak(run.text[j])) ++j;
        if (j < n && run.visible[j]) run.advances[i] += face.Kerning(run.glyphs[i], run.glyphs[j]);
    }

    std::vector<Span> spans;
    const Fixed width = static_cast<Fixed>(std::max(maxWidth, 0)) * 64;
    size_t begin = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && !IsHardBreak(run.text[i])) continue;
        // A line feed ends its line and starts another, even at the end of the text.
        BreakParagraph(face, run, begin, i, wrap, width, spans);
        begin = i + 1;
    }

    TextBlock block;
    const double leading = face.Leading() / 64.0;
    double y = -leading;
    for (const Span& s : spans) {
        TextLine line;
        y += leading;
        line.top = y;
        y += face.LineHeight();
        line.advance = s.advance;
        line.width = s.width;
        Fixed x = 0;
        for (size_t i = s.begin; i < s.end; ++i) {
            if (run.visible[i] && !IsSpace(run.text[i])) line.glyphs.push_back({run.glyphs[i], x});
            x += run.advances[i];
        }
        block.width = std::max(block.width, line.width);
        block.lines.push_back(std::move(line));
    }
    block.height = y;
    return block;
}

Size MeasureBlock(FontFace& face, const std::string& text, unsigned flags, int maxWidth) {
    const bool wrap = (flags & kTextWordWrap) && maxWidth > 0;
    double width = 0;
    double height = 0;
    if (text.empty()) {
        height = (face.Ascent() + face.Descent()) / 64.0;
    } else {
        const TextBlock block = LayOut(face, text, wrap, maxWidth);
        width = block.width / 64.0;
        height = block.height;
    }
    double x = 0;
    if (wrap && (flags & kTextCenter))
        x = (maxWidth - width) / 2;
    else if (wrap && (flags & kTextRight))
        x = maxWidth - width;
    return {static_cast<int>(std::ceil(x + width) - std::floor(x)), static_cast<int>(std::ceil(height))};
}

}  // namespace platform::painter
