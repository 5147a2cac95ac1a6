// Small text helpers every output of the tool shares: numbers with a full stop whatever the
// locale, text made safe for HTML and XML, and a file's name.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

namespace kelvanetool {

// One number through a printf format, with a full stop for the decimal point, and a zero never
// signed: -0.04 at one decimal is "0.0", and "%+.1f" of 0 is "0.0", not "+0.0".
inline std::string decimal(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    std::string out = text;
    for (char& c : out)
        if (c == ',')
            c = '.';
    const size_t sign = out.find_first_of("+-");
    if (sign != std::string::npos) {
        size_t end = sign + 1;
        bool zero = end < out.size();
        for (; end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) || out[end] == '.'); ++end)
            zero = zero && (out[end] == '0' || out[end] == '.');
        if (zero && end > sign + 1) {
            // Keep the width of a right-aligned number.
            if (sign > 0 && out[sign - 1] == ' ')
                out[sign] = ' ';
            else
                out.erase(sign, 1);
        }
    }
    return out;
}

// Text for an HTML page or an XML document: its five special characters as references.
inline std::string markupEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The last part of a path: a file's name without its folders (either slash on Windows).
inline std::string fileName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace kelvanetool
