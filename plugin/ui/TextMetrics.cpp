/*
 * Loads the embedded DejaVu Sans with stb_truetype and answers glyph, advance and kerning queries
 * in font units, which the header's layout scales by size times fUnitsToSize. If the font fails to
 * parse or its metrics are degenerate, fValid stays false and every query gives 0, so a layout
 * measures 0 width. Code points below 256 come from a table filled at construction; other code
 * points are searched in the font on each call.
 */
#include "TextMetrics.hpp"

#include "src/Resources.hpp"
#include "src/nanovg/stb_truetype.h"

namespace kelvane {

struct TextMetrics::Font {
    stbtt_fontinfo info;
};

// fLatinGlyph() zero-fills the table, so it holds glyph 0 until the font has parsed.
TextMetrics::TextMetrics() : fFont(new Font), fValid(false), fUnitsToSize(0.0f), fLatinGlyph()
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(dpf_resources::dejavusans_ttf);
    if (stbtt_InitFont(&fFont->info, data, 0) == 0)
        return;
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&fFont->info, &ascent, &descent, &lineGap);
    // Refuses metrics that would divide by zero or go negative. For a font with ascent 800 and
    // descent -200, fUnitsToSize is 0.001, so at size 9 a 600-unit advance is 5.4.
    if (ascent - descent <= 0)
        return;
    // NanoVG's font size is the height from descent to ascent (stbtt_ScaleForPixelHeight).
    fUnitsToSize = 1.0f / static_cast<float>(ascent - descent);
    for (uint32_t c = 0; c < 256; ++c)
        fLatinGlyph[c] = stbtt_FindGlyphIndex(&fFont->info, static_cast<int>(c));
    fValid = true;
}

TextMetrics::~TextMetrics()
{
    delete fFont;
}

int TextMetrics::glyphOf(uint32_t codepoint) const
{
    if (!fValid)
        return 0;
    return codepoint < 256 ? fLatinGlyph[codepoint] : stbtt_FindGlyphIndex(&fFont->info, static_cast<int>(codepoint));
}

int TextMetrics::advance(int glyph) const
{
    if (!fValid)
        return 0;
    int advanceWidth = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&fFont->info, glyph, &advanceWidth, &lsb);
    return advanceWidth;
}

int TextMetrics::kerning(int firstGlyph, int secondGlyph) const
{
    return fValid ? stbtt_GetGlyphKernAdvance(&fFont->info, firstGlyph, secondGlyph) : 0;
}

uint32_t TextMetrics::decodeUtf8(const char*& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char lead = p[0];
    uint32_t codepoint = 0xFFFD;
    int length = 1;
    if (lead < 0x80) {
        codepoint = lead;
    } else {
        // The lead byte sets how many continuation bytes follow. For example, C3 A9 gives 0x03
        // then (0x03 << 6) | 0x29 = U+00E9, with length 2.
        int continuation = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : 0;
        if (lead >= 0xF5)
            continuation = 0;
        uint32_t value = continuation == 3 ? lead & 0x07u : continuation == 2 ? lead & 0x0Fu : lead & 0x1Fu;
        int i = 1;
        for (; i <= continuation; ++i) {
            // A terminating NUL fails this test, so decoding stops at the string's end.
            if ((p[i] & 0xC0) != 0x80)
                break;
            value = (value << 6) | (p[i] & 0x3Fu);
        }
        // A bad or cut sequence consumes only its lead byte and gives U+FFFD.
        if (continuation > 0 && i > continuation) {
            codepoint = value;
            length = continuation + 1;
        }
    }
    text += length;
    return codepoint;
}

} // namespace kelvane
