// The editor's page, stated once: its design space, colours, the place and size of every element
// and its fixed texts. The editor draws it and hit-tests against it, the command-line tool's plot
// draws its spectrum panel from it. Plain constants; no framework here.
#pragma once

#include <cstdint>

#include "KelvaneVersion.hpp"

namespace kelvane {
namespace page {

// Every position and size is in design units of this space, origin top left, y downwards.
constexpr float kWidth = 1200.0f;
constexpr float kHeight = 875.0f;

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kBackground{15, 17, 25};
constexpr Rgb kPanel{25, 29, 41}; // panels and buttons that are not highlighted
constexpr Rgb kText{235, 236, 244};
constexpr Rgb kDimText{152, 159, 181};
constexpr Rgb kAccent{178, 148, 255};
constexpr Rgb kHighlightedFill{70, 52, 104};
constexpr Rgb kUnselectedTick{66, 70, 87};
constexpr Rgb kKnobTrack{53, 57, 75};
constexpr Rgb kEmblemLight{249, 250, 251};
constexpr Rgb kEmblemShade{116, 125, 137};
constexpr Rgb kEmblemDarkShade{109, 117, 126};

struct Box {
    float x, y, width, height;

    constexpr float right() const { return x + width; }
    constexpr float bottom() const { return y + height; }
    // Bounds inclusive, as every region of the page.
    constexpr bool contains(float px, float py) const { return px >= x && px <= right() && py >= y && py <= bottom(); }
};

// A text's anchor (vertically centred on y) and size.
struct TextPlace {
    float x, y, size;
};

constexpr float kButtonHeight = 32.0f;
constexpr float kButtonRadius = 8.0f;
constexpr float kButtonTextSize = 11.0f;
constexpr float kPanelRadius = 8.0f;

constexpr Box button(float x, float y, float width)
{
    return Box{x, y, width, kButtonHeight};
}

// Header
constexpr float kEmblemX = 32.0f, kEmblemY = 15.0f, kEmblemScale = 0.36f;
constexpr TextPlace kMakerLine{90, 33, 14};
constexpr TextPlace kProductName{90, 71, 32};
constexpr TextPlace kVersionLine{1170, 34, 10}; // right-aligned
constexpr const char* kMakerText = "VINTREL.sound";
constexpr const char* kProductText = "KELVANE";
constexpr const char* kVersionText = KELVANE_VERSION_TEXT " / DESARROLLO";

// The row of analysis actions
constexpr Box kContextButton = button(30, 108, 250);
constexpr Box kAnalysisButton = button(290, 108, 200);
constexpr Box kSuggestButton = button(500, 108, 210);
constexpr Box kApplyButton = button(720, 108, 210);
constexpr Box kAutoFixButton = button(940, 108, 230);

// The spectrum panel
constexpr Box kSpectrumPanel{30, 154, 1140, 135};
constexpr TextPlace kSpectrumTitle{45, 172, 10};
constexpr const char* kSpectrumTitleText = "ESPECTRO ACUMULADO / REF: LINEA BLANCA A IGUAL RMS";
constexpr Box kReferenceButton = button(950, 158, 205);
constexpr float kBarsLeft = 45.0f;    // left edge of band 0's bar
constexpr float kBarPitch = 34.8f;    // from one band to the next
constexpr float kBarWidth = 25.0f;
constexpr float kBarBaseline = 273.0f;
constexpr float kBarFullHeight = 82.0f; // -10 dB and above
constexpr float kBarRadius = 2.0f;
constexpr float kReferencePointOffset = 12.0f; // the line's points sit at the bars' centres
constexpr float kReferenceLineWidth = 1.5f;
constexpr TextPlace kAxisLow{45, 282, 9};
constexpr TextPlace kAxisHigh{1150, 282, 9}; // right-aligned
constexpr const char* kAxisLowText = "30 Hz";
constexpr const char* kAxisHighText = "hasta 16 kHz segun sample rate";

// The MIX HEALTH panel and its findings
constexpr Box kHealthPanel{30, 302, 760, 270};
constexpr TextPlace kHealthTitle{45, 323, 15};
constexpr const char* kHealthTitleText = "MIX HEALTH";
constexpr TextPlace kStatistics{45, 348, 10};
constexpr uint32_t kFindingRows = 8;
constexpr float kFindingsTop = 373.0f; // the first row's text line
constexpr float kFindingPitch = 25.0f;
constexpr float kTickX = 45.0f, kTickSize = 12.0f, kTickAbove = 8.0f, kTickRadius = 2.0f;
constexpr float kFindingTitleX = 67.0f, kFindingTitleSize = 9.0f;
constexpr float kFindingMessageX = 185.0f, kFindingMessageSize = 8.5f;
// The message's clip ends 500 units right of its text and starts a little left of it, so that the
// antialiased clip edge never touches the first letter.
constexpr float kFindingMessageClipLeft = 2.0f, kFindingMessageClipWidth = 500.0f;
constexpr float kFindingMessageClipAbove = 10.0f, kFindingMessageClipHeight = 22.0f;
constexpr float kFindingTagX = 775.0f, kFindingTagSize = 8.0f; // right-aligned
constexpr float kFindingListenFromX = 690.0f; // right of this, a row with a marker starts listening

// The panel of monitoring and history actions
constexpr Box kActionPanel{810, 302, 360, 270};
constexpr Box kFusionButton = button(825, 317, 330);
constexpr Box kUndoButton = button(825, 359, 158);
constexpr Box kRedoButton = button(993, 359, 162);
constexpr Box kResetButton = button(825, 401, 330);
constexpr Box kBeforeButton = button(825, 443, 158);
constexpr Box kMatchButton = button(993, 443, 162);
constexpr Box kBypassButton = button(825, 485, 330);
constexpr TextPlace kReferenceLine{825, 543, 10};

// Knobs: slot k at column k mod 4 and row k / 4
constexpr float kKnobX[4] = {165, 455, 745, 1035};
constexpr float kKnobY[2] = {630, 732};
constexpr float kKnobRadius = 28.0f;    // the track's circle
constexpr float kKnobHitRadius = 40.0f; // a press strictly inside grabs the knob
constexpr float kKnobStroke = 5.0f;
// The track from lower left clockwise to lower right (radians); the value arc from the same start,
// its end worked out in double precision.
constexpr float kKnobTrackStart = 2.356f, kKnobTrackEnd = 7.069f;
constexpr double kKnobValueStart = 2.356, kKnobValueSweep = 4.713;
constexpr float kKnobValueSize = 15.0f;
constexpr float kKnobLabelBelow = 44.0f, kKnobLabelSize = 10.0f;

// The bottom row
constexpr Box kPageButton = button(30, 800, 230);
constexpr TextPlace kMeterLine{290, 816, 11};
constexpr Box kListenButton = button(940, 800, 230);
constexpr TextPlace kStatusLine{30, 856, 10};

} // namespace page
} // namespace kelvane
