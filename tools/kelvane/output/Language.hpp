// The language of a run: Spanish, the product's own, unless --lang en or an English locale asks
// for English. The tool's texts are written in English in the code and looked up, when the run is
// in Spanish, in a GNU gettext catalogue (po/es.po, compiled by msgfmt and built into the tool, so
// that kelvane.exe needs no catalogue files beside it). Keys (JSON, CSV, JUnit names) are never
// translated.
#pragma once

#include <initializer_list>
#include <string>

// Marks a text in a table for the catalogue; it is translated where it is shown, with tr().
#define N_(english) english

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

// A text with values, translated: {1}, {2}... in the text (and in its translation, in whatever
// order the language needs) stand for the values in order.
std::string say(const char* english, std::initializer_list<std::string> values);

// One of the plug-in's own texts (its diagnosis, its statistics line, its context names): as the
// plug-in has it in a Spanish run, and in English, from a second catalogue (po/en.po, whose
// originals are the plug-in's texts), in an English run.
const char* pluginText(const char* spanish);
inline std::string pluginText(const std::string& spanish)
{
    return pluginText(spanish.c_str());
}

} // namespace kelvanetool
