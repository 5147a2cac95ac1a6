/*
 * Maps a file's channels to speaker positions and describes the result. A table of speaker rows,
 * in the order of the Speaker values, supplies each position's name, loudness weight and downmix
 * gains. Layouts are built either from the set bits of a channel mask or from per-count order
 * tables. They are then turned back into a mask, a short name, a list of speaker names or one
 * side's downmix sum. The only state is the constant tables.
 */
#include "input/ChannelLayout.hpp"

#include <cstdio>

namespace kelvanetool {

namespace {

// Squared, this gain is 0.5, so a centre split equally into both sides keeps its total power.
constexpr float kHalfPower = 0.70710678f; // -3 dB: a centre into both sides, a surround into its own

// In the order of the mask's bits.
constexpr SpeakerRow kSpeakers[kMostChannels] = {
    {Speaker::FrontLeft, "FL", 1.0, 1.0f, 0.0f},
    {Speaker::FrontRight, "FR", 1.0, 0.0f, 1.0f},
    {Speaker::FrontCentre, "FC", 1.0, kHalfPower, kHalfPower},
    {Speaker::LowFrequency, "LFE", 0.0, 0.0f, 0.0f},
    {Speaker::BackLeft, "BL", 1.41, kHalfPower, 0.0f},
    {Speaker::BackRight, "BR", 1.41, 0.0f, kHalfPower},
    {Speaker::FrontLeftOfCentre, "FLC", 1.0, 1.0f, 0.0f},
    {Speaker::FrontRightOfCentre, "FRC", 1.0, 0.0f, 1.0f},
    {Speaker::BackCentre, "BC", 1.41, kHalfPower, kHalfPower},
    {Speaker::SideLeft, "SL", 1.41, kHalfPower, 0.0f},
    {Speaker::SideRight, "SR", 1.41, 0.0f, kHalfPower},
    {Speaker::TopCentre, "TC", 1.0, kHalfPower, kHalfPower},
    {Speaker::TopFrontLeft, "TFL", 1.0, kHalfPower, 0.0f},
    {Speaker::TopFrontCentre, "TFC", 1.0, kHalfPower, kHalfPower},
    {Speaker::TopFrontRight, "TFR", 1.0, 0.0f, kHalfPower},
    {Speaker::TopBackLeft, "TBL", 1.0, kHalfPower, 0.0f},
    {Speaker::TopBackCentre, "TBC", 1.0, kHalfPower, kHalfPower},
    {Speaker::TopBackRight, "TBR", 1.0, 0.0f, kHalfPower},
};

using S = Speaker;

// The usual orders by channel count (index 0: one channel).
constexpr Speaker kDefaultOrder[8][8] = {
    {S::FrontCentre},
    {S::FrontLeft, S::FrontRight},
    {S::FrontLeft, S::FrontRight, S::FrontCentre},
    {S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight},
    {S::FrontLeft, S::FrontRight, S::FrontCentre, S::BackLeft, S::BackRight},
    {S::FrontLeft, S::FrontRight, S::FrontCentre, S::LowFrequency, S::BackLeft, S::BackRight},
    {S::FrontLeft, S::FrontRight, S::FrontCentre, S::LowFrequency, S::BackCentre, S::SideLeft, S::SideRight},
    {S::FrontLeft, S::FrontRight, S::FrontCentre, S::LowFrequency, S::BackLeft, S::BackRight, S::SideLeft, S::SideRight},
};

// Row n-1 holds the order for n channels. Slots past n are zero-initialised, which is FrontLeft,
// but fromTable reads only the first n.
constexpr Speaker kVorbisOrder[8][8] = {
    {S::FrontCentre},
    {S::FrontLeft, S::FrontRight},
    {S::FrontLeft, S::FrontCentre, S::FrontRight},
    {S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight},
    {S::FrontLeft, S::FrontCentre, S::FrontRight, S::BackLeft, S::BackRight},
    {S::FrontLeft, S::FrontCentre, S::FrontRight, S::BackLeft, S::BackRight, S::LowFrequency},
    {S::FrontLeft, S::FrontCentre, S::FrontRight, S::SideLeft, S::SideRight, S::BackCentre, S::LowFrequency},
    {S::FrontLeft, S::FrontCentre, S::FrontRight, S::SideLeft, S::SideRight, S::BackLeft, S::BackRight, S::LowFrequency},
};

// The tables have eight rows, hence the 1..8 check. The layout is reset first so speakers from an
// earlier, larger layout do not linger. For example, 6 channels read row 5.
bool fromTable(const Speaker (&table)[8][8], uint32_t channels, LayoutSource source, ChannelLayout& layout)
{
    if (channels == 0 || channels > 8)
        return false;
    layout = ChannelLayout();
    layout.channels = channels;
    layout.source = source;
    for (uint32_t c = 0; c < channels; ++c)
        layout.speaker[c] = table[channels - 1][c];
    return true;
}

// Relies on the enum's order: TopCentre and every value after it are height positions.
bool above(Speaker s)
{
    return s >= Speaker::TopCentre;
}

} // namespace

// kSpeakers is listed in Speaker order, so the enum value is the row index.
const SpeakerRow& speakerRow(Speaker speaker)
{
    return kSpeakers[static_cast<uint32_t>(speaker)];
}

// Builds into a local copy so `layout` is untouched when this returns false. Bits are taken from
// the lowest up, and set bits beyond `channels` are ignored. For example, mask 0x3F with 6
// channels gives FL FR FC LFE BL BR, and the same mask with 2 channels gives FL FR.
bool layoutFromMask(uint32_t channels, uint32_t mask, ChannelLayout& layout)
{
    if (channels == 0 || channels > kMostChannels)
        return false;
    ChannelLayout l;
    l.channels = channels;
    l.source = LayoutSource::Mask;
    uint32_t c = 0;
    for (uint32_t bit = 0; bit < kMostChannels && c < channels; ++bit)
        if (mask >> bit & 1u)
            l.speaker[c++] = static_cast<Speaker>(bit);
    if (c < channels)
        return false;
    layout = l;
    return true;
}

bool defaultLayout(uint32_t channels, LayoutSource source, ChannelLayout& layout)
{
    return fromTable(kDefaultOrder, channels, source, layout);
}

bool vorbisLayout(uint32_t channels, ChannelLayout& layout)
{
    return fromTable(kVorbisOrder, channels, LayoutSource::ChannelMap, layout);
}

// Each channel sets its position's bit, so two channels on one position yield a single bit.
uint32_t layoutMask(const ChannelLayout& layout)
{
    uint32_t mask = 0;
    for (uint32_t c = 0; c < layout.channels; ++c)
        mask |= 1u << static_cast<uint32_t>(layout.speaker[c]);
    return mask;
}

std::string layoutName(const ChannelLayout& layout)
{
    if (layout.channels == 1)
        return "mono";
    if (layout.channels == 2)
        return "stereo";
    // Channel counts 1 and 2 are named above whatever their speakers. Otherwise, for example, FL
    // FR FC LFE BL BR TFL TFR counts ear 5, low 1, top 2 and gives "5.1.2". The LFE count is
    // always printed, so a layout without one reads "5.0".
    uint32_t ear = 0, low = 0, top = 0;
    for (uint32_t c = 0; c < layout.channels; ++c) {
        const Speaker s = layout.speaker[c];
        if (s == Speaker::LowFrequency)
            ++low;
        else if (above(s))
            ++top;
        else
            ++ear;
    }
    return std::to_string(ear) + "." + std::to_string(low) + (top > 0 ? "." + std::to_string(top) : "");
}

std::string speakerNames(const ChannelLayout& layout)
{
    std::string names;
    for (uint32_t c = 0; c < layout.channels; ++c)
        names += std::string(c > 0 ? " " : "") + speakerRow(layout.speaker[c]).name;
    return names;
}

// Zero gains are skipped, so LFE never appears. A gain of 1 is printed bare; others get three
// decimals, e.g. 0.70710678 × 1000 + 0.5 = 707.6, truncated to 707, printed "0.707".
std::string downmixFormula(const ChannelLayout& layout, bool left)
{
    std::string sum;
    for (uint32_t c = 0; c < layout.channels; ++c) {
        const SpeakerRow& row = speakerRow(layout.speaker[c]);
        const float gain = left ? row.toLeft : row.toRight;
        if (gain == 0.0f)
            continue;
        char term[32];
        if (gain == 1.0f)
            std::snprintf(term, sizeof(term), "%s", row.name);
        else
            std::snprintf(term, sizeof(term), "%d.%03d %s", static_cast<int>(gain), static_cast<int>(gain * 1000.0f + 0.5f) % 1000, row.name);
        sum += (sum.empty() ? "" : " + ") + std::string(term);
    }
    return sum;
}

// The switch names every enumerator; the final return is reached only by a value outside them.
const char* layoutSourceKey(LayoutSource source)
{
    switch (source) {
    case LayoutSource::Mask: return "channelMask";
    case LayoutSource::ChannelMap: return "channelMap";
    case LayoutSource::DefaultOrder: return "defaultOrder";
    }
    return "defaultOrder";
}

} // namespace kelvanetool
