/*
 * Judges a measured file, or an album of them, against delivery standards held in a static table.
 * checkDelivery gives one verdict per measure the standard limits: integrated loudness, and where
 * set true peak, loudness range and loudest short-term window. It plans one gain that keeps the
 * loudness inside the window by a render-accuracy margin and the loudest 3 s under their limit,
 * writes a fix for each failing measure, and proposes a kelvane render command when a gain, with
 * the limiter if needed, can deliver. checkAlbum plans one gain common to all tracks, and
 * judgeAsAlbumTrack then lets that album verdict decide a track's loudness.
 */
#include "verdicts/Delivery.hpp"
#include "output/Language.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include "output/Text.hpp"

namespace kelvanetool {

namespace {

// NaN marks a limit a standard does not set; every use tests it with std::isnan instead of
// comparing against it.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr double kStreamingTolerance = 1.0; // the services publish a level, not a tolerance
// The level whose true peak ToTruePeakLimit services raise a quiet file up to, no further.
constexpr double kStreamingPeakHeadroom = kDefaultCeilingDbtp; // as far as -1 dBTP allows

// A path as one word for a POSIX shell.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A measure with a maximum: passes when measured and at most `limit`.
MeasureVerdict atMost(MeasureId id, const Loudness& loudness, double limit)
{
    // A missing value fails the measure and gets the absence reason; low is minus infinity so that
    // limitText prints the limit as "<= high".
    MeasureVerdict m;
    m.row = &measure(id);
    m.value = m.row->read(loudness);
    if (!m.value)
        m.reason = absenceReason(*m.row, loudness);
    m.low = -std::numeric_limits<double>::infinity();
    m.high = limit;
    m.pass = m.value && *m.value <= limit;
    return m;
}

} // namespace

const std::vector<DeliveryStandard>& deliveryStandards()
{
    // A function-local static, built on first call; the references and element pointers handed out
    // (findDeliveryStandard, DeliveryVerdict rows) stay valid for the program's life. The
    // ebu-r128-s1 entry's description ties its second-to-last number to the maximum short-term
    // loudness.
    static const std::vector<DeliveryStandard> specs = {
        {"ebu-r128", "EBU R 128", -23.0, 0.5, -1.0, kNone, kNone,
         "EBU R 128 (2020), Loudness normalisation and permitted maximum level of audio signals", ""},
        {"ebu-r128-live", N_("EBU R 128 (live programmes)"), -23.0, 1.0, -1.0, kNone, kNone,
         "EBU R 128 (2020): a tolerance of +-1 LU where exact normalisation is not achievable, as in live programmes", ""},
        {"ebu-r128-s1", N_("EBU R 128 s1 (short-form content)"), -23.0, 0.5, -1.0, kNone, -18.0,
         "EBU R 128 s1 (2016), Loudness parameters for short-form content: adds a maximum short-term loudness", ""},
        {"atsc-a85", "ATSC A/85", -24.0, 2.0, -2.0, kNone, kNone,
         "ATSC A/85:2013, Techniques for establishing and maintaining audio loudness for digital television",
         N_("A/85 measures the anchor element, usually dialogue; kelvane measures the whole programme with BS.1770's level "
         "gate and does not gate on dialogue")},
        {"op-59", "Free TV Australia OP-59", -24.0, 1.0, -2.0, kNone, kNone,
         "Free TV Australia Operational Practice OP-59 (2016), Measurement and management of loudness for TV "
         "broadcasting: -24 LKFS +-1 LU, true peak -2 dBTP", ""},
        {"arib-tr-b32", "ARIB TR-B32", -24.0, 1.0, -1.0, kNone, kNone,
         "ARIB TR-B32, Operational guidelines for loudness of digital television programs: -24 LKFS +-1 dB, "
         "true peak -1 dBTP", ""},
        {"aes-td1004", N_("AES TD1004 (streaming and podcasts)"), -18.0, 2.0, -1.0, kNone, kNone,
         "AES TD1004.1.15-10 (2015), Recommendation for loudness of audio streaming and network file playback: "
         "-20 to -16 LUFS", ""},
        {"apple-podcasts", "Apple Podcasts", -16.0, 1.0, -1.0, kNone, kNone,
         "Apple Podcasts for Creators, Audio requirements: -16 LKFS +-1 dB, true peak at most -1 dBFS", ""},
        {"spotify", "Spotify", -14.0, kStreamingTolerance, -1.0, kNone, kNone,
         "Spotify for Artists, Loudness normalization: -14 LUFS, true peak below -1 dBTP", ""},
        {"apple-music", "Apple Music", -16.0, kStreamingTolerance, -1.0, kNone, kNone,
         N_("Sound Check plays at about -16 LUFS (reported; Apple publishes no figure)"), ""},
        {"youtube", "YouTube", -14.0, kStreamingTolerance, -1.0, kNone, kNone,
         N_("about -14 LUFS (reported; YouTube publishes no figure)"), ""},
        {"amazon-music", "Amazon Music", -14.0, kStreamingTolerance, -1.0, kNone, kNone,
         N_("about -14 LUFS (reported; Amazon publishes no figure)"), ""},
        {"tidal", "Tidal", -14.0, kStreamingTolerance, -1.0, kNone, kNone,
         N_("about -14 LUFS (reported; Tidal publishes no figure)"), ""},
        {"deezer", "Deezer", -15.0, kStreamingTolerance, -1.0, kNone, kNone,
         N_("about -15 LUFS (reported; Deezer publishes no figure)"), ""},
    };
    return specs;
}

const DeliveryStandard* findDeliveryStandard(const std::string& name)
{
    // A linear search by exact name; nullptr for a name no entry has.
    for (const DeliveryStandard& s : deliveryStandards())
        if (s.name == name)
            return &s;
    return nullptr;
}

const std::vector<StreamingService>& streamingServices()
{
    // Raising decides the gain checkDelivery reports for each service: Never turns quiet files up
    // not at all, ToTruePeakLimit turns them up only until the peak reaches
    // kStreamingPeakHeadroom, and WithLimiter is not capped there.
    static const std::vector<StreamingService> services = {
        {"Spotify", -14.0, Raising::ToTruePeakLimit, "Spotify for Artists, Loudness normalization"},
        {"Spotify (Loud)", -11.0, Raising::WithLimiter, "Spotify for Artists, Loudness normalization"},
        {"Spotify (Quiet)", -19.0, Raising::ToTruePeakLimit, "Spotify for Artists, Loudness normalization"},
        {"Apple Music", -16.0, Raising::Never, N_("reported")},
        {"YouTube", -14.0, Raising::Never, "reported"},
        {"Amazon Music", -14.0, Raising::Never, "reported"},
        {"Tidal", -14.0, Raising::Never, "reported"},
        {"Deezer", -15.0, Raising::Never, "reported"},
    };
    return services;
}

std::string deliveredName(const std::string& path, const std::string& specName)
{
    // The extension's dot counts only after the last separator: "a/b.wav" with "spotify" gives
    // "a/b-spotify.wav", while "dir.v2/take" has its dot before the slash and gives
    // "dir.v2/take-spotify".
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + "-" + specName;
    return path.substr(0, dot) + "-" + specName + path.substr(dot);
}

AlbumVerdict checkAlbum(const DeliveryStandard& spec, const std::optional<double>& albumLufs,
                        const std::vector<std::pair<std::string, Loudness>>& tracks)
{
    AlbumVerdict a;
    a.integratedLufs = albumLufs;
    // The pass window is the target plus or minus the tolerance, e.g. -23 and 0.5 give -23.5 to
    // -22.5.
    const double low = spec.lufs - spec.tolerance, high = spec.lufs + spec.tolerance;
    a.integrated.row = &measure(MeasureId::IntegratedLoudness);
    a.integrated.value = albumLufs;
    a.integrated.low = low;
    a.integrated.high = high;
    if (!albumLufs) {
        a.integrated.reason = tr("no measurable loudness");
        a.integrated.fix = tr("no track passes BS.1770's gates");
        return a;
    }
    a.integrated.pass = *albumLufs >= low && *albumLufs <= high;
    // The gain aims at least margin inside each bound, never more than half the tolerance, so a
    // window of width 2m still leaves one gain (exactly its centre) that satisfies both bounds.
    const double margin = std::min(kRenderAccuracyLu, 0.5 * spec.tolerance);
    double lowest = low - *albumLufs + margin, highest = high - *albumLufs - margin;
    // Each track's loudest 3 s move with the common gain, so the highest allowed gain is also
    // capped by every track's distance to the short-term limit, less the margin.
    if (!std::isnan(spec.maxShortTerm))
        for (const auto& t : tracks)
            if (t.second.maxShortTerm)
                highest = std::min(highest, spec.maxShortTerm - t.second.maxShortTerm->lufs - margin);
    a.gainReachable = lowest <= highest;
    // When no gain fits both bounds, the unclamped gain toward the target is still kept for
    // display; otherwise the gain toward the target is clamped into [lowest, highest].
    a.gainDb = a.gainReachable ? std::min(std::max(gainToTarget(*albumLufs, spec.lufs), lowest), highest)
                               : gainToTarget(*albumLufs, spec.lufs);
    // The album passes or fails on its integrated loudness alone; peaks are judged per track.
    a.pass = a.integrated.pass;
    if (!a.integrated.pass)
        a.integrated.fix = a.gainReachable ? say("a gain of {1} dB on every track brings the album to {2} LUFS",
                                                 {decimal("%+.1f", a.gainDb), decimal("%.1f", *albumLufs + a.gainDb)})
                                           : tr("no common gain will do: the loudest 3 s of some track would lie over their limit: "
                                                "compression is needed");
    // The command renders every track into a folder named after the standard next to the first
    // track (or under "." when that path has no directory), at the album's planned loudness
    // rounded to hundredths, with the standard's peak limit or the default ceiling.
    if (!a.pass && a.gainReachable && !tracks.empty()) {
        const std::string& first = tracks.front().first;
        const size_t slash = first.find_last_of("/\\");
        const std::string folder = (slash == std::string::npos ? std::string(".") : first.substr(0, slash)) + "/" + spec.name;
        const double ceiling = std::isnan(spec.maxTruePeak) ? kDefaultCeilingDbtp : spec.maxTruePeak;
        std::string command = "mkdir -p " + quoted(folder) + " && kelvane render";
        for (const auto& t : tracks)
            command += " " + quoted(t.first);
        command += " -o " + quoted(folder) + " --set bypass=1 --target " + decimal("%g", std::round((*albumLufs + a.gainDb) * 100.0) / 100.0) +
                   " --ceiling " + decimal("%g", ceiling) + " --album";
        a.renderCommand = command;
    }
    return a;
}

void judgeAsAlbumTrack(DeliveryVerdict& track, const AlbumVerdict& album)
{
    // Only the integrated loudness measure is replaced by the album's result; a track that fails
    // its own peak or short-term limit still fails.
    for (MeasureVerdict& m : track.measures) {
        if (m.row->id != MeasureId::IntegratedLoudness)
            continue;
        m.pass = album.pass;
        m.fix = album.pass ? "" : say("the album's decides: {1}", {album.integrated.fix});
    }
    track.pass = std::all_of(track.measures.begin(), track.measures.end(), [](const MeasureVerdict& m) { return m.pass; });
    // The album's command renders every track, so a track's own command and gain give way to the
    // album's.
    track.renderCommand.clear();
    track.gainDb = album.gainDb;
}

std::string limitText(const MeasureVerdict& m)
{
    // Max-only measures print as "<= -1.0" plus the unit; windows print as centre and half width,
    // so -23.5 to -22.5 prints "-23.0 +-0.5" plus the unit.
    if (std::isinf(m.low))
        return "<= " + decimal("%.1f", m.high) + " " + m.row->unit;
    return decimal("%.1f", 0.5 * (m.low + m.high)) + " +-" + decimal("%.1f", 0.5 * (m.high - m.low)) + " " + m.row->unit;
}

DeliveryVerdict checkDelivery(const DeliveryStandard& spec, const Loudness& f, const std::string& path)
{
    DeliveryVerdict v;
    v.spec = spec;
    v.measurable = f.integratedLufs.has_value();
    const double integratedLufs = f.integratedLufs.value_or(kAbsoluteGateLufs);
    const double low = spec.lufs - spec.tolerance, high = spec.lufs + spec.tolerance;
    const bool peakLimited = !std::isnan(spec.maxTruePeak);
    const double ceiling = peakLimited ? spec.maxTruePeak : kDefaultCeilingDbtp;

    // The plan: one gain that meets every limit a gain moves (the loudness window, the loudest 3 s)
    // with room for a render's own accuracy, as near the standard's loudness as they allow; the
    // true-peak limiter where that gain takes the peak over its limit; compression where no gain
    // can do it.
    const double margin = std::min(kRenderAccuracyLu, 0.5 * spec.tolerance);
    double lowest = low - integratedLufs + margin, highest = high - integratedLufs - margin;
    const std::optional<WindowPeak>& loudest = f.maxShortTerm;
    const bool shortTermLimited = !std::isnan(spec.maxShortTerm) && loudest.has_value();
    if (shortTermLimited)
        highest = std::min(highest, spec.maxShortTerm - loudest->lufs - margin);
    // An unmeasured file has no reachable gain and leaves gainDb as constructed.
    v.gainReachable = v.measurable && lowest <= highest;
    if (v.measurable)
        v.gainDb = v.gainReachable ? std::min(std::max(gainToTarget(integratedLufs, spec.lufs), lowest), highest)
                                   : gainToTarget(integratedLufs, spec.lufs);
    if (f.truePeakDbtp && v.measurable)
        v.truePeakAfterGainDbtp = *f.truePeakDbtp + v.gainDb;
    v.gainBreaksTruePeak = v.truePeakAfterGainDbtp && peakLimited && *v.truePeakAfterGainDbtp > spec.maxTruePeak;
    // The loudest 3 s with the file turned down to the window's bottom, the quietest it may go:
    // with a window from -23.5, a file at -20 with its loudest 3 s at -14 gives -14 - 3.5 = -17.5,
    // over a limit of -18, so no gain will do.
    const double shortTermAtLowest = shortTermLimited ? loudest->lufs + (low - integratedLufs) : 0.0;

    MeasureVerdict integrated;
    integrated.row = &measure(MeasureId::IntegratedLoudness);
    integrated.value = f.integratedLufs;
    if (!integrated.value)
        integrated.reason = absenceReason(*integrated.row, f);
    integrated.low = low;
    integrated.high = high;
    integrated.pass = v.measurable && integratedLufs >= low && integratedLufs <= high;
    if (!v.measurable)
        integrated.fix = say("no measurable loudness: {1}", {integrated.reason});
    else if (!v.gainReachable)
        integrated.fix = say("no gain will do: at {1} LUFS the loudest 3 s would lie at {2} LUFS, over their limit of {3} LUFS: "
                             "compression is needed",
                             {decimal("%.1f", low), decimal("%.1f", shortTermAtLowest), decimal("%.1f", spec.maxShortTerm)});
    else if (!integrated.pass)
        integrated.fix = v.gainBreaksTruePeak
                             ? say("a gain of {1} dB brings it to {2} LUFS; alone it would take the true peak to {3} dBTP, over the "
                                   "limit: render --target's limiter is needed",
                                   {decimal("%+.1f", v.gainDb), decimal("%.1f", integratedLufs + v.gainDb),
                                    decimal("%.1f", *v.truePeakAfterGainDbtp)})
                             : say("a gain of {1} dB brings it to {2} LUFS", {decimal("%+.1f", v.gainDb), decimal("%.1f", integratedLufs + v.gainDb)});
    v.measures.push_back(integrated);

    if (peakLimited) {
        MeasureVerdict peak = atMost(MeasureId::TruePeak, f, spec.maxTruePeak);
        if (!peak.pass && peak.value && v.measurable) {
            // If the loudness must move anyway, the fix reports where its gain puts the peak;
            // otherwise the gain that brings the peak exactly to the limit (limit minus peak, e.g.
            // -1 - (-0.2) = -0.8 dB) is offered only when it is no lower than the planned gain,
            // and the limiter is named where it is.
            if (!integrated.pass && v.gainReachable)
                // The loudness has to move anyway: what that gain does to the peak.
                peak.fix = v.gainBreaksTruePeak
                               ? say("with the loudness's gain ({1} dB) it lies at {2} dBTP: render --target's limiter is needed",
                                     {decimal("%+.1f", v.gainDb), decimal("%.1f", *v.truePeakAfterGainDbtp)})
                               : say("with the loudness's gain ({1} dB) it lies at {2} dBTP",
                                     {decimal("%+.1f", v.gainDb), decimal("%.1f", *v.truePeakAfterGainDbtp)});
            else if (v.gainDb > spec.maxTruePeak - *peak.value)
                peak.fix = tr("lowering the gain would take the loudness out of its window: render --target's limiter lowers only the peaks");
            else
                peak.fix = say("a gain of {1} dB leaves it at the limit without taking the loudness out of its window",
                               {decimal("%+.1f", spec.maxTruePeak - *peak.value)});
        }
        v.measures.push_back(peak);
    }
    // Compression is needed when no gain meets the window and short-term limits, or when the
    // loudness range is over its limit, which no gain changes.
    bool compression = !v.gainReachable && v.measurable;
    if (!std::isnan(spec.maxLra)) {
        MeasureVerdict range = atMost(MeasureId::LoudnessRange, f, spec.maxLra);
        if (!range.pass && range.value) {
            range.fix = tr("a gain does not change the loudness range: compression (for example --set glue) or editing the dynamics is needed");
            compression = true;
        }
        v.measures.push_back(range);
    }
    if (!std::isnan(spec.maxShortTerm)) {
        MeasureVerdict shortTerm = atMost(MeasureId::MaxShortTerm, f, spec.maxShortTerm);
        if (shortTerm.value && v.measurable) {
            const double after = *shortTerm.value + v.gainDb;
            if (!v.gainReachable)
                shortTerm.fix = say("even at {1} LUFS it lies at {2} LUFS: compression is needed so that the loudest 3 s stand out less",
                                    {decimal("%.1f", low), decimal("%.1f", shortTermAtLowest)});
            else if (!shortTerm.pass || after > spec.maxShortTerm)
                shortTerm.fix = say("with the gain of {1} dB it lies at {2} LUFS", {decimal("%+.1f", v.gainDb), decimal("%.1f", after)});
        }
        v.measures.push_back(shortTerm);
    }
    v.needsCompression = compression;

    // An offset that holds the peaks up is named as what stops the gain, and the render takes it out.
    const bool offset = dcOffsetOverLimit(f);
    // The note goes on the true peak's fix, and on the loudness fix only where the loudness gain
    // is what breaks the peak.
    if (offset)
        for (MeasureVerdict& m : v.measures)
            if (m.row->id == MeasureId::TruePeak || (m.row->id == MeasureId::IntegratedLoudness && v.gainBreaksTruePeak))
                if (!m.fix.empty())
                    m.fix = say("{1} (the DC offset of {2} dBFS takes up that headroom: --remove-dc takes it out)",
                                {m.fix, decimal("%.1f", *f.dcOffsetDbfs)});
    v.pass = std::all_of(v.measures.begin(), v.measures.end(), [](const MeasureVerdict& m) { return m.pass; });
    // A render is proposed only where it delivers: the gain, with the limiter where the peaks need it.
    if (!v.pass && v.measurable && !v.needsCompression) {
        // The target is rounded to hundredths, e.g. -20.463 becomes -20.46, which %g prints as
        // written; a file that fails only its peak is rendered at its planned gain with the
        // limiter's ceiling.
        v.targetLufs = std::round((integratedLufs + v.gainDb) * 100.0) / 100.0;
        v.renderCommand = "kelvane render " + quoted(path) + " " + quoted(deliveredName(path, spec.name)) +
                          " --set bypass=1" + (offset ? " --remove-dc" : "") + " --target " + decimal("%g", v.targetLufs) +
                          " --ceiling " + decimal("%g", ceiling);
    }

    if (v.measurable) {
        // Per service, the playback gain toward its level: services that never raise only turn
        // down, and ToTruePeakLimit raises are capped at the peak's headroom, never below 0; with
        // no measured peak that cap does not apply.
        for (const StreamingService& s : streamingServices()) {
            double gain = gainToTarget(integratedLufs, s.lufs);
            if (gain > 0.0 && s.raising == Raising::Never)
                gain = 0.0;
            else if (gain > 0.0 && s.raising == Raising::ToTruePeakLimit && f.truePeakDbtp)
                gain = std::min(gain, std::max(0.0, kStreamingPeakHeadroom - *f.truePeakDbtp));
            v.streaming.push_back({s.name, gain});
        }
    }
    return v;
}

} // namespace kelvanetool
