/*
 * Chooses the run's language and translates texts through two GNU message catalogues that are
 * built into the tool. tr looks the tool's English texts up in the Spanish catalogue, and
 * pluginText looks the plug-in's Spanish texts up in the English one. Each does so only when the
 * run is in the other language. say translates a pattern first and then fills its numbered
 * placeholders. The language is held in an atomic that setLanguage changes; it starts as Spanish.
 */
#include "output/Language.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

// The catalogues as msgfmt wrote them (GNU .mo files), built into the tool: the tool's texts in
// Spanish, and the plug-in's (Spanish) texts in English.
extern const unsigned char kSpanishCatalogue[];
extern const size_t kSpanishCatalogueSize;
extern const unsigned char kPluginEnglishCatalogue[];
extern const size_t kPluginEnglishCatalogueSize;

namespace kelvanetool {

namespace {

std::atomic<Language> gLanguage{Language::Spanish};

// A GNU message catalogue: a header, then two tables of (length, offset) pairs, the originals
// sorted, and the translations in the same order.
struct Catalogue {
    const unsigned char* bytes;
    size_t size;

    uint32_t word(size_t at) const
    {
        // A read past the end yields 0, so a truncated header or table gives a zero count or an
        // offset that string rejects rather than a read outside the bytes.
        if (at + 4 > size)
            return 0;
        return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
               static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    }

    // The string at entry `index` of the table at `table`, or null if it lies outside the file.
    const char* string(uint32_t table, uint32_t index, uint32_t& length) const
    {
        length = word(table + 8u * index);
        const uint32_t offset = word(table + 8u * index + 4);
        // The offset is checked first so that size - offset cannot wrap; the length must leave
        // room for the terminating NUL inside the file, and that byte must be zero.
        if (offset > size || length >= size - offset || bytes[offset + length] != 0)
            return nullptr;
        return reinterpret_cast<const char*>(bytes + offset);
    }

    const char* lookup(const char* original) const
    {
        // A catalogue shorter than its 28-byte header, or without the expected first word, finds
        // nothing, and every text falls back to its untranslated form.
        if (size < 28 || word(0) != 0x950412deu)
            return nullptr;
        const uint32_t count = word(8), originals = word(12), translations = word(16);
        uint32_t low = 0, high = count;
        // A binary search by strcmp, which needs the originals sorted in byte order; one entry
        // that cannot be read ends the search with no translation.
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            uint32_t length = 0;
            const char* candidate = string(originals, middle, length);
            if (candidate == nullptr)
                return nullptr;
            const int order = std::strcmp(original, candidate);
            if (order == 0) {
                const char* translated = string(translations, middle, length);
                // An empty translation counts as none, so the caller shows the original.
                return translated != nullptr && length > 0 ? translated : nullptr;
            }
            if (order < 0)
                high = middle;
            else
                low = middle + 1;
        }
        return nullptr;
    }
};

bool startsWithEnglish(const char* value)
{
    // Accepts "en" alone or followed by a separator, as in "en", "en_GB.UTF-8" or "en@euro"; "eng"
    // or "es_ES" do not match. The short-circuit stops before reading past a one-character value.
    return value != nullptr && value[0] == 'e' && value[1] == 'n' && (value[2] == '\0' || value[2] == '_' || value[2] == '.' ||
                                                                      value[2] == '-' || value[2] == '@');
}

} // namespace

Language languageFromEnvironment()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable that is set and not empty decides on its own: with LC_ALL=C and
        // LANG=en_US the run is Spanish.
        if (value != nullptr && value[0] != '\0')
            return startsWithEnglish(value) ? Language::English : Language::Spanish;
    }
#ifdef _WIN32
    if (PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_ENGLISH)
        return Language::English;
#endif
    return Language::Spanish;
}

void setLanguage(Language language)
{
    gLanguage.store(language);
}

Language currentLanguage()
{
    return gLanguage.load();
}

const char* tr(const char* english)
{
    if (gLanguage.load() == Language::English || english == nullptr || english[0] == '\0')
        return english;
    // Built on first use in a Spanish run; the pointers it returns point into the built-in bytes,
    // so they stay valid for the whole run.
    static const Catalogue spanish{kSpanishCatalogue, kSpanishCatalogueSize};
    const char* translated = spanish.lookup(english);
    return translated != nullptr ? translated : english;
}

std::string say(const char* english, std::initializer_list<std::string> values)
{
    const std::string pattern = tr(english);
    std::string out;
    // Placeholders are one digit from 1 to 9; "{10}", "{x}" or a number beyond the values given is
    // copied as it stands, and a "{" with no closing "}" ends the scan with the rest copied. For
    // example, with the values "3" and "X", "{1} files, checked against {2}" becomes "3 files,
    // checked against X". The values are inserted verbatim, without escaping.
    for (size_t at = 0; at < pattern.size();) {
        const size_t open = pattern.find('{', at);
        const size_t close = open == std::string::npos ? open : pattern.find('}', open);
        if (close == std::string::npos) {
            out.append(pattern, at, std::string::npos);
            break;
        }
        out.append(pattern, at, open - at);
        const std::string number = pattern.substr(open + 1, close - open - 1);
        const size_t index = number.size() == 1 && number[0] >= '1' && number[0] <= '9' ? static_cast<size_t>(number[0] - '1') : values.size();
        if (index < values.size())
            out += values.begin()[index];
        else
            out.append(pattern, open, close - open + 1);
        at = close + 1;
    }
    return out;
}

const char* pluginText(const char* spanish)
{
    // The mirror of tr: a Spanish run, or an empty text, keeps the plug-in's text as it is.
    if (gLanguage.load() == Language::Spanish || spanish == nullptr || spanish[0] == '\0')
        return spanish;
    static const Catalogue english{kPluginEnglishCatalogue, kPluginEnglishCatalogueSize};
    const char* translated = english.lookup(spanish);
    return translated != nullptr ? translated : spanish;
}

} // namespace kelvanetool
