// Where each channel of a file plays, and what follows from it: the channel's weight in BS.1770's
// loudness sum, and its share of the stereo downmix that the plug-in's analysis (a stereo
// analysis) is given for a file of more than two channels.
#pragma once

#include <cstdint>
#include <string>

namespace kelvanetool {

// The speaker positions of a WAVE_FORMAT_EXTENSIBLE channel mask, in the order of its bits (bit i
// is position i): a file's channels take the positions its mask names, in this order.
enum class Speaker : uint8_t {
    FrontLeft, FrontRight, FrontCentre, LowFrequency, BackLeft, BackRight, FrontLeftOfCentre, FrontRightOfCentre,
    BackCentre, SideLeft, SideRight, TopCentre, TopFrontLeft, TopFrontCentre, TopFrontRight, TopBackLeft,
    TopBackCentre, TopBackRight,
};

// One channel per position at most: the most channels a file can have and still be placed.
constexpr uint32_t kMostChannels = 18;

// A speaker's short name (the mask's own: "FL", "SL", "LFE"), its weight in the loudness sum and its gains into
// the stereo downmix. Surrounds at ear height weigh +1.5 dB; the LFE channel is left out of
// both; height channels weigh as the front ones, elevated 30 degrees or more.
struct SpeakerRow {
    Speaker speaker;
    const char* name;
    double loudnessWeight;
    float toLeft, toRight;
};
const SpeakerRow& speakerRow(Speaker speaker);

// How the positions of a file's channels are known.
enum class LayoutSource {
    Mask,         // a WAVE_FORMAT_EXTENSIBLE channel mask
    ChannelMap,   // the container's own map, as libsndfile reports it
    DefaultOrder, // none given: the usual order for the number of channels
};

struct ChannelLayout {
    uint32_t channels = 0;
    Speaker speaker[kMostChannels] = {}; // channel c plays from speaker[c]
    LayoutSource source = LayoutSource::DefaultOrder;
};

// The layout a channel mask gives `channels` channels (the mask's lowest positions, one per
// channel); false when it names fewer positions than there are channels.
bool layoutFromMask(uint32_t channels, uint32_t mask, ChannelLayout& layout);
// The usual order of a WAV, FLAC or AIFF file of 1 to 8 channels that names none: L R C LFE,
// then the surrounds (back, then side in 7.1); 3.0, quad, 5.0 and 6.1 as their channel counts
// give them. False for more channels.
bool defaultLayout(uint32_t channels, LayoutSource source, ChannelLayout& layout);
// The order of Ogg Vorbis and Opus streams of 1 to 8 channels: L C R, the surrounds, LFE last.
bool vorbisLayout(uint32_t channels, ChannelLayout& layout);

// The positions as a channel mask.
uint32_t layoutMask(const ChannelLayout& layout);
// "mono", "stereo", "5.1", "7.1", "5.1.2": the channels at ear height, then LFE, then those above.
std::string layoutName(const ChannelLayout& layout);
// "FL FR FC LFE BL BR"
std::string speakerNames(const ChannelLayout& layout);
// One side of the stereo downmix as a sum: "FL + 0.707 FC + 0.707 BL".
std::string downmixFormula(const ChannelLayout& layout, bool left);
// How the positions were known, as a JSON key: "channelMask", "channelMap", "defaultOrder".
const char* layoutSourceKey(LayoutSource source);

} // namespace kelvanetool
