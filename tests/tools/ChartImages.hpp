// The tool's charts as a reader sees them: an SVG file read by Python's XML parser, pages and SVG
// images drawn by headless Chromium, and PNG images read back as pixels (through cairo).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/ToolRun.hpp"

namespace tooltest {

// The page's colours the charts draw their data in.
struct Rgb {
    int r, g, b;
};
constexpr Rgb kAccentColour{178, 148, 255};  // spectrum bars, short-term loudness
constexpr Rgb kDimTextColour{152, 159, 181}; // momentary loudness, labels

// An image's pixels, read from a PNG file (empty when it cannot be read).
struct Pixels {
    int width = 0, height = 0;
    std::vector<Rgb> rgb;

    explicit Pixels(const std::string& pngPath)
    {
        cairo_surface_t* image = cairo_image_surface_create_from_png(pngPath.c_str());
        if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
            width = cairo_image_surface_get_width(image);
            height = cairo_image_surface_get_height(image);
            const int stride = cairo_image_surface_get_stride(image);
            const unsigned char* data = cairo_image_surface_get_data(image);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const unsigned char* p = data + y * stride + 4 * x; // B, G, R
                    rgb.push_back({p[2], p[1], p[0]});
                }
        }
        cairo_surface_destroy(image);
    }

    // How many pixels of the rectangle [x0, x1) x [y0, y1) (clipped to the image) are `such`.
    size_t count(const std::function<bool(Rgb)>& such, int x0 = 0, int y0 = 0, int x1 = 1 << 30, int y1 = 1 << 30) const
    {
        size_t n = 0;
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x)
                n += such(rgb[static_cast<size_t>(y) * width + x]) ? 1 : 0;
        return n;
    }
};

// Within 12 of a colour on each of its channels: drawn in it, not at an antialiased edge.
inline std::function<bool(Rgb)> near(Rgb colour)
{
    return [colour](Rgb p) { return std::abs(p.r - colour.r) < 12 && std::abs(p.g - colour.g) < 12 && std::abs(p.b - colour.b) < 12; };
}
// Light enough to be text on the dark page.
inline bool light(Rgb p)
{
    return p.r + p.g + p.b > 300;
}
// The target's translucent green band.
inline bool green(Rgb p)
{
    return p.g > p.r + 20 && p.g > p.b + 8;
}

// Headless Chromium, with a profile of its own in `profile` and nothing fetched for itself.
inline std::string chromium(const std::string& profile)
{
    return "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
           "--disable-background-networking --disable-component-update --disable-sync --user-data-dir='" +
           profile + "' ";
}

// A screenshot of a file (a page or an SVG image) at this window size.
inline ToolRun screenshot(const std::string& profile, const std::string& path, int width, int height, const std::string& png)
{
    return runShell(chromium(profile) + "--hide-scrollbars --window-size=" + std::to_string(width) + "," + std::to_string(height) +
                    " --screenshot='" + png + "' 'file://" + path + "'");
}

// An SVG file as Python's XML parser reads it (svg-summary.py); null when it does not parse.
inline nlohmann::json svgSummary(const std::string& path)
{
    const ToolRun run = runShell(std::string("python3 '") + KELVANE_SVG_SUMMARY + "' '" + path + "'");
    EXPECT_EQ(run.status, 0) << path << ": " << run.err;
    return run.status == 0 ? nlohmann::json::parse(run.out) : nlohmann::json();
}

// The points of the summary's polylines stroked in `colour` ("#rrggbb") that have at least
// `fewest` points (3: not the two-point samples of a legend).
inline std::vector<std::vector<double>> strokedPoints(const nlohmann::json& summary, const std::string& colour, size_t fewest = 2)
{
    std::vector<std::vector<double>> points;
    for (const auto& line : summary.at("polylines"))
        if (line.at("stroke") == colour && line.at("points").size() >= fewest)
            for (const auto& p : line.at("points"))
                points.push_back(p.get<std::vector<double>>());
    return points;
}

inline bool hasText(const nlohmann::json& summary, const std::string& text)
{
    for (const auto& t : summary.at("texts"))
        if (t.is_string() && t.get<std::string>() == text)
            return true;
    return false;
}

} // namespace tooltest
