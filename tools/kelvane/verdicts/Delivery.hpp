// Delivery standards: the published loudness limits a file is checked against, what each
// measure of a file gives against them (value, limit, pass or fail, and what would make it pass),
// and the gain each music streaming service's normalisation would apply to the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/Loudness.hpp"
#include "measure/Measures.hpp"

namespace kelvanetool {

struct DeliveryStandard {
    std::string name;           // as --spec takes it: "ebu-r128"
    std::string title;          // "EBU R 128"
    double lufs = 0.0;          // integrated loudness aimed at
    double tolerance = 0.0;     // +- LU around it
    double maxTruePeak = 0.0;   // dBTP; NaN: no limit
    double maxLra = 0.0;        // LU; NaN: no limit
    double maxShortTerm = 0.0;  // LUFS, the largest 3 s window; NaN: no limit
    std::string source;         // the document or page the values come from
    std::string note;           // what the tool measures differently from the document, if anything
};

const std::vector<DeliveryStandard>& deliveryStandards();
const DeliveryStandard* findDeliveryStandard(const std::string& name);

// A service's normalisation: the loudness it plays files at, and whether it raises a quieter file.
enum class Raising {
    Never,           // lowers louder files only
    ToTruePeakLimit, // raises as far as the true peak stays at or below -1 dBTP
    WithLimiter,     // raises all the way, with a limiter of its own
};

struct StreamingService {
    std::string name;
    double lufs;
    Raising raising;
    std::string source;
};

const std::vector<StreamingService>& streamingServices();

struct MeasureVerdict {
    const MeasureRow* row = nullptr; // which measure, its key, label and unit
    std::optional<double> value;     // absent when it could not be measured
    std::string reason;              // why, then
    double low = 0.0;                // the range it must lie in (low = -infinity for a maximum)
    double high = 0.0;
    bool pass = false;
    std::string fix;                 // what would make it pass (empty when it passes)
};

struct StreamingGain {
    std::string service;
    double gainDb;
};

struct DeliveryVerdict {
    DeliveryStandard spec;
    std::vector<MeasureVerdict> measures;
    bool pass = false;
    bool measurable = false;        // false when nothing passed the gates
    double gainDb = 0.0;            // the one gain that meets every limit a gain moves, nearest the spec's loudness
    bool gainReachable = false;     // whether such a gain exists (else the loudest 3 s need compression)
    bool needsCompression = false;  // no render of the tool's delivers it: the dynamics must change
    double targetLufs = 0.0;        // what the proposed render aims at
    std::optional<double> truePeakAfterGainDbtp; // absent where the true peak or the loudness is not measured
    bool gainBreaksTruePeak = false;
    std::string renderCommand;      // the render that delivers the file to the spec ("" when it passes)
    std::string renderRefused;      // why no render is proposed for a file render does not take
    std::vector<StreamingGain> streaming;
};

// How near its target a render --target lands: the room a proposed gain keeps from every limit.
constexpr double kRenderAccuracyLu = 0.1;

DeliveryVerdict checkDelivery(const DeliveryStandard& spec, const Loudness& loudness, const std::string& path);

// An album against a standard: its loudness (all tracks' gated blocks together) in the
// standard's window, reached by one gain for every track, which keeps their levels to one another;
// each track keeps its own true peak and other limits.
struct AlbumVerdict {
    std::optional<double> integratedLufs;
    MeasureVerdict integrated;
    double gainDb = 0.0;          // the one gain, within the window and every track's short-term limit
    bool gainReachable = false;
    bool pass = false;
    std::string renderCommand;    // every track rendered with that gain ("" when the album passes)
};

// `tracks` are the album's readable tracks, in order, with their paths.
AlbumVerdict checkAlbum(const DeliveryStandard& spec, const std::optional<double>& albumLufs,
                        const std::vector<std::pair<std::string, Loudness>>& tracks);

// A track's verdict as part of an album: its loudness judged by the album's, no render of its own.
void judgeAsAlbumTrack(DeliveryVerdict& track, const AlbumVerdict& album);

// The file name a suggested render writes: beside the input, named after the spec.
std::string deliveredName(const std::string& path, const std::string& specName);

// A limit in words: "-23.0 +-0.5 LUFS", "<= -1.0 dBTP".
std::string limitText(const MeasureVerdict& m);

} // namespace kelvanetool
