// The language of a run: Spanish, the product's own, unless --lang en or an English locale asks
// for English. The tool's texts are written in English in the code and looked up, when the run is
// in Spanish, in a GNU gettext catalogue (po/es.po, compiled by msgfmt and built into the tool, so
// that kelvane.exe needs no catalogue files beside it). Keys (JSON, CSV, JUnit names) are never
// translated.
#pragma once

#include <string>

namespace kelvanetool {

enum class Language { Spanish, English };

// The language a run takes from the environment: English for an English locale (LC_ALL,
// LC_MESSAGES or LANG, in that order, starting with "en"; on Windows also the user's own
// language), else Spanish.
Language languageFromEnvironment();

void setLanguage(Language language);
Language currentLanguage();

// A text of the tool's in the run's language (the English text itself when the catalogue has no
// translation for it).
const char* tr(const char* english);
inline std::string tr(const std::string& english)
{
    return tr(english.c_str());
}

} // namespace kelvanetool
