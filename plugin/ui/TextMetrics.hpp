// Where each character of a text goes, from the editor font's own metrics: advances and kerning
// unrounded, at any size. NanoVG's font stash rounds both to whole pixels at the size it draws,
// which at the page's 7 to 9 pixel text spaces letters unevenly ("R MS", "pue de"); the painter
// places every character itself from these positions instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

class TextMetrics {
public:
    // The framework's embedded DejaVu Sans: the font NanoVG draws the page with.
    TextMetrics();
    ~TextMetrics();
    TextMetrics(const TextMetrics&) = delete;
    TextMetrics& operator=(const TextMetrics&) = delete;

    bool valid() const { return fValid; }

    // One character of a text: its bytes [begin, end) and its pen position from the text's start.
    struct Character {
        const char* begin;
        const char* end;
        float x;
    };

    // Calls `place(character)` for every character of the UTF-8 `text` at `size` (font size, in
    // the caller's units) and gives the text's advance width.
    template <class Place>
    float layout(const char* text, float size, Place&& place) const
    {
        const float scale = size * fUnitsToSize;
        float pen = 0.0f;
        int previousGlyph = -1;
        for (const char* c = text; *c != '\0';) {
            const char* begin = c;
            const uint32_t codepoint = decodeUtf8(c);
            const int glyph = glyphOf(codepoint);
            if (previousGlyph >= 0)
                pen += static_cast<float>(kerning(previousGlyph, glyph)) * scale;
            place(Character{begin, c, pen});
            pen += static_cast<float>(advance(glyph)) * scale;
            previousGlyph = glyph;
        }
        return pen;
    }

    float width(const char* text, float size) const
    {
        return layout(text, size, [](const Character&) {});
    }

    // The next code point of `text`, moving it past; a byte that starts no valid sequence is U+FFFD.
    static uint32_t decodeUtf8(const char*& text);

private:
    int glyphOf(uint32_t codepoint) const;
    int advance(int glyph) const;                 // font units
    int kerning(int firstGlyph, int secondGlyph) const; // font units

    struct Font;
    Font* fFont;
    bool fValid;
    float fUnitsToSize; // font units per unit of font size: 1 / (ascent - descent), as NanoVG sizes fonts
    int fLatinGlyph[256]; // the glyphs of the first 256 code points, looked up once
};

} // namespace kelvane
