// The measures of a file's loudness the tool reports, stated once: each row's key (in JSON, CSV
// and JUnit), its label for people, unit, precision, how a standard limits it, and where its value
// is in the loudness record. Text, JSON, CSV, JUnit and HTML read these rows; none of them names a
// measure or formats its unit on its own.
#pragma once

#include <optional>
#include <string>

#include "measure/Loudness.hpp"

namespace kelvanetool {

enum class MeasureId { IntegratedLoudness, TruePeak, LoudnessRange, MaxShortTerm, MaxMomentary, SamplePeak, DcOffset };

// How a delivery standard limits a measure.
enum class Limit {
    Window, // within a tolerance of a target (the integrated loudness)
    AtMost, // a maximum
    None,   // reported only
};

struct MeasureRow {
    MeasureId id;
    const char* key;   // "integratedLoudness"
    const char* label; // "integrated loudness" (shown through tr())
    const char* unit;  // "LUFS"
    int decimals;      // shown to people
    Limit limit;
    std::optional<double> (*read)(const Loudness&);
};

constexpr int kMeasureCount = 7;
extern const MeasureRow kMeasures[kMeasureCount];

const MeasureRow& measure(MeasureId id);

// Why a measure has no value: "sin señal" (digital silence), "demasiado corto" (shorter than its
// window), or below the gates.
std::string absenceReason(const MeasureRow& row, const Loudness& loudness);
// The measure's value with its unit at the row's precision ("-23.0 LUFS"), or why it has none.
std::string measureText(const MeasureRow& row, const Loudness& loudness);
// A value with its unit at the row's precision ("-23.0 LUFS"), or "sin medir".
std::string measureText(const MeasureRow& row, const std::optional<double>& value);
// The number alone at the row's precision ("-23.0"), or "-" where it is not measured.
std::string measureNumber(const MeasureRow& row, const std::optional<double>& value);

} // namespace kelvanetool
