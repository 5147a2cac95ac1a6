#include "render/Render.hpp"
#include "output/Language.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "output/Text.hpp"
#include "measure/BlockPipeline.hpp"
#include "measure/LoudnessScan.hpp"
#include "render/DcRemoval.hpp"
#include "render/TruePeakLimiter.hpp"
#include "measure/FileAnalysis.hpp"
#include "KelvaneVersion.hpp"
#include "diagnosis/EditorOperations.hpp"
#include "dsp/BlockProcessing.hpp"
#include "dsp/DenormalGuard.hpp"

namespace kelvanetool {

using namespace kelvane;

namespace {

std::string rangeText(const ParameterRow& row)
{
    return say("{1} is {2} to {3}", {row.symbol, decimal("%g", static_cast<double>(row.minimum)),
                                     decimal("%g", static_cast<double>(row.maximum)) + (row.unit[0] != '\0' ? std::string(" ") + row.unit : "")});
}

// The values AUTO-FIX would write, collected instead of sent to a host.
class CollectingSink : public ParameterSink {
public:
    void beginGesture(uint32_t) override {}
    void setValue(uint32_t index, float value) override { values.emplace_back(index, value); }
    void endGesture(uint32_t) override {}
    void repaint() override {}
    std::vector<std::pair<uint32_t, float>> values;
};

// Reads a decimal number with a full stop, whatever the locale; the whole text must be the number.
bool parseNumber(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const char* begin = text.c_str();
    // strtod follows the locale; the tool runs in the "C" locale (main never calls setlocale).
    const double v = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || !std::isfinite(v))
        return false;
    value = static_cast<float>(v);
    return std::isfinite(value);
}

std::string settingText(uint32_t index, float value)
{
    return std::string(kParameterTable[index].symbol) + "=" + decimal("%g", value);
}

} // namespace

std::string renderRefusal(const ChannelLayout& layout)
{
    if (layout.channels <= 2)
        return "";
    return say("render works on mono and stereo files; this file has {1} channels ({2})", {std::to_string(layout.channels), layoutName(layout)});
}

namespace {

// The reader of a file render takes: refused before anything is measured or written.
void checkRenderable(const std::string& input, const AudioReader& reader)
{
    const std::string refusal = renderRefusal(reader.format().layout);
    if (!refusal.empty())
        throw ToolError(input + ": " + refusal);
}

} // namespace

std::pair<uint32_t, float> parseSetting(const std::string& text)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        throw ToolError(say("--set needs SYMBOL=VALUE, got '{1}'", {text}));
    const std::string symbol = text.substr(0, equals);
    const std::string number = text.substr(equals + 1);
    for (uint32_t i = 0; i < kParameterCount; ++i) {
        const ParameterRow& row = kParameterTable[i];
        if (symbol != row.symbol)
            continue;
        if (row.output)
            throw ToolError(say("{1} is a meter and cannot be set", {symbol}));
        float value = 0.0f;
        if (!parseNumber(number, value))
            throw ToolError(say("bad value '{1}' for {2}", {number, rangeText(row)}));
        return {i, value};
    }
    throw ToolError(say("unknown parameter '{1}' (kelvane render --help lists them)", {symbol}));
}

std::string renderHistoryText(const RenderSettings& settings, const std::vector<std::pair<uint32_t, float>>& applied)
{
    std::string text = std::string("kelvane ") + KELVANE_VERSION_TEXT + " render";
    if (settings.program >= 0)
        text += "; program " + std::to_string(settings.program);
    if (!settings.values.empty()) {
        text += ";";
        for (const auto& v : settings.values)
            text += " " + settingText(v.first, v.second);
    }
    if (settings.autoFix) {
        text += "; auto-fix";
        for (const auto& v : applied)
            text += " " + settingText(v.first, v.second);
    }
    if (settings.removeDc)
        text += "; DC removed";
    if (settings.haveTarget)
        text += "; target " + decimal("%g", settings.targetLufs) + " LUFS ceiling " + decimal("%g", settings.ceilingDbtp) + " dBTP";
    return text;
}

namespace {

// The chain over a whole file from its first frame, in host blocks of 512 frames whatever the
// blocks it is read in: each finished block of output frames (interleaved stereo, a mono value in
// both places) goes to `sink`. A fresh instance every run, at the file's rate, with the settings
// in place before the first sample, as a host leaves one that restored a project before playing;
// a mono file is a host layout with one input, whose first output carries the result.
class ChainRunner {
public:
    ChainRunner(AudioReader& reader, const float* parameters, uint64_t blockFrames, bool removeDc = false)
        : fReader(reader), fBlockFrames(blockFrames), fRemoveDc(removeDc), fChain(new CorrectionChain())
    {
        std::copy(parameters, parameters + kInputParameterCount, fParameters);
    }

    // Gives the frames run through.
    template <class Sink>
    uint64_t run(Sink&& sink, ProgressBoard::Line* line)
    {
        const AudioFormat& format = fReader.format();
        fReader.rewind();
        initChain(*fChain, 48000.0);
        startChainInPlace(*fChain, format.sampleRate, fParameters);
        const uint32_t channels = format.channels == 1 ? 1 : 2;
        DcRemoval dc;
        dc.setup(format.sampleRate);
        std::vector<float> in(fBlockFrames * 2), out(fBlockFrames * 2);
        float inL[kRenderBlock], inR[kRenderBlock], outL[kRenderBlock], outR[kRenderBlock];
        uint32_t staged = 0;    // frames of the current host block gathered so far
        uint64_t outFrames = 0; // frames in `out` not yet handed on
        uint64_t total = 0;
        auto processStaged = [&] {
            const float* ins[2] = {inL, inR};
            float* outs[2] = {outL, outR};
            {
                const ScopedFlushDenormals flushDenormals;
                processBlock(*fChain, fParameters, ins, outs, staged, channels);
            }
            for (uint32_t i = 0; i < staged; ++i) {
                out[2 * outFrames] = outL[i];
                out[2 * outFrames + 1] = format.channels == 2 ? outR[i] : outL[i];
                if (++outFrames == fBlockFrames) {
                    sink(out.data(), outFrames);
                    outFrames = 0;
                }
            }
            if (line != nullptr)
                line->done.fetch_add(staged);
            total += staged;
            staged = 0;
        };
        for (;;) {
            const uint64_t got = fReader.read(in.data(), fBlockFrames);
            if (got == 0)
                break; // the end, or where a file cut short ends
            if (fRemoveDc)
                dc.process(in.data(), got);
            for (uint64_t i = 0; i < got; ++i) {
                inL[staged] = in[2 * i];
                inR[staged] = in[2 * i + 1];
                if (++staged == kRenderBlock)
                    processStaged();
            }
        }
        if (staged > 0)
            processStaged();
        if (outFrames > 0)
            sink(out.data(), outFrames);
        return total;
    }

private:
    AudioReader& fReader;
    uint64_t fBlockFrames;
    bool fRemoveDc;
    float fParameters[kInputParameterCount];
    std::unique_ptr<CorrectionChain> fChain;
};

// The loudness target's stage after the chain: a gain, then the true-peak limiter where the
// target needs one. The limiter's delay is taken out: its first frames are dropped and its last
// ones drained at the end, so the output is as long as the input and in time with it.
class TargetStage {
public:
    TargetStage(double gainDb, const TruePeakLimiter* setUp) : fGain(static_cast<float>(std::pow(10.0, gainDb / 20.0)))
    {
        if (setUp != nullptr) {
            fLimiter.reset(new TruePeakLimiter(*setUp));
            fToDrop = fLimiter->latency;
        }
    }

    // Passes the frames on to `next` (fewer at first, while the limiter's delay fills).
    template <class Next>
    void add(float* stereo, uint64_t frames, Next&& next)
    {
        for (uint64_t i = 0; i < 2 * frames; ++i)
            stereo[i] *= fGain;
        if (!fLimiter) {
            next(stereo, frames);
            return;
        }
        computeTruePeakLimiter(*fLimiter, stereo, frames);
        const uint64_t dropped = std::min<uint64_t>(fToDrop, frames);
        fToDrop -= static_cast<uint32_t>(dropped);
        if (frames > dropped)
            next(stereo + 2 * dropped, frames - dropped);
    }

    template <class Next>
    void finish(Next&& next)
    {
        if (!fLimiter)
            return;
        std::vector<float> tail(2 * static_cast<size_t>(fLimiter->latency));
        const uint32_t frames = drainTruePeakLimiter(*fLimiter, tail.data());
        next(tail.data(), frames);
    }

    const TruePeakLimiter* limiter() const { return fLimiter.get(); }

private:
    float fGain;
    std::unique_ptr<TruePeakLimiter> fLimiter;
    uint32_t fToDrop = 0;
};

// Runs the chain on this thread and `after` (what follows the chain: the target stage, the writer)
// on another, so that the two overlap; `after` gets the blocks in order, in a buffer of its own
// that it may change.
template <class After>
void runOverlapped(ChainRunner& chain, uint64_t blockFrames, ProgressBoard::Line* line, After&& after)
{
    std::vector<float> own(blockFrames * 2);
    BlockPipeline overlap(blockFrames, 4, {[&](const float* stereo, uint64_t frames, uint64_t) {
                              std::copy(stereo, stereo + 2 * frames, own.begin());
                              after(own.data(), frames);
                          }});
    chain.run(
        [&](const float* stereo, uint64_t frames) {
            float* slot = overlap.acquire();
            std::copy(stereo, stereo + 2 * frames, slot);
            overlap.publish(frames);
        },
        line);
    overlap.finish();
}

// The integrated loudness and true peak of a run's output, measured beside the run (the true
// peak only when asked: a run that needs the loudness alone spares the interpolation).
struct RunLoudness {
    double integratedLufs;
    double truePeakDbtp;
    GatedBlocks blocks;
};

template <class Feed>
RunLoudness measureRun(uint32_t channels, uint32_t rate, uint64_t blockFrames, bool truePeak, Feed&& feed)
{
    ScanSettings scanning;
    scanning.truePeak = truePeak;
    std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
    resetScan(*scan, rate, channels, scanning);
    {
        BlockPipeline measuring(blockFrames, 4, {[&](const float* stereo, uint64_t n, uint64_t) { scanFrames(*scan, stereo, n); }});
        feed([&](const float* stereo, uint64_t frames) {
            for (uint64_t done = 0; done < frames;) {
                const uint64_t piece = std::min(frames - done, blockFrames);
                float* slot = measuring.acquire();
                std::copy(stereo + 2 * done, stereo + 2 * (done + piece), slot);
                measuring.publish(piece);
                done += piece;
            }
        });
        measuring.finish();
    }
    const Loudness l = scanResult(*scan);
    return {l.integratedLufs.value_or(-90.0), l.truePeakDbtp.value_or(-200.0), std::make_shared<const kelvane::LoudnessMeter>(scan->meter)};
}

// The ceiling the limiter aims at for an output of `bits`-bit integers (0: float or compressed),
// below the asked one by what quantisation can add to a peak: half a step of rounding and a step
// of TPDF dither, doubled for the peaks between the samples.
double quantisedCeilingDbtp(double ceilingDbtp, uint32_t bits)
{
    if (bits == 0)
        return ceilingDbtp;
    const double step = std::ldexp(1.0, 1 - static_cast<int>(bits));
    const double room = std::pow(10.0, ceilingDbtp / 20.0) - 3.0 * step;
    return room > 0.0 ? 20.0 * std::log10(room) : ceilingDbtp;
}

// How close to the target a limited render must come before it is written, and how far from it
// a written render may lie before the tool says the target was not reached.
constexpr double kTargetAccuracyLu = 0.02;
constexpr double kTargetTolerance = 0.1;
constexpr int kMostTargetPasses = 6;
// Below this much loudness for a further dB of gain, more gain is not worth its limiting.
constexpr double kWorthwhileLoudness = 0.5;
// A gain that takes the true peak this close to the ceiling is measured with the limiter before
// the render is written: meters that read a peak higher than the scan does make it act.
constexpr double kLimiterNearDb = 1.0;

// What a written file measures, decoded.
Loudness measureFile(const std::string& path, uint64_t blockFrames)
{
    AudioReader reader(path);
    const AudioFormat& format = reader.format();
    std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
    resetScan(*scan, format.sampleRate, format.channels);
    std::vector<float> block(blockFrames * 2);
    for (;;) {
        const uint64_t got = reader.read(block.data(), blockFrames);
        if (got == 0)
            break;
        scanFrames(*scan, block.data(), got);
    }
    return scanResult(*scan);
}

// The plug-in's parameter values for a render, as a host would leave them: the program first (every
// input at its default, the context from the program), then each setting, limited as the plug-in
// limits it; with auto-fix, what AUTO-FIX sets after analysing the file. Gives what auto-fix set.
std::vector<std::pair<uint32_t, float>> chainParameters(AudioReader& reader, const RenderSettings& settings, uint64_t blockFrames,
                                                        float* parameters)
{
    std::vector<std::pair<uint32_t, float>> applied;
    std::vector<std::pair<uint32_t, float>> values = settings.values;
    if (settings.autoFix) {
        // Analyse the file (or its opening `analysedSeconds`) as the plug-in's analysis does, then
        // let AUTO-FIX decide.
        EditorState editor;
        initEditorState(editor);
        editor.parameters[kRole] = static_cast<float>(settings.program >= 0 ? settings.program : 0);
        for (const auto& v : values)
            editor.parameters[v.first] = limitParameter(v.first, v.second);
        editor.live = analyseOpening(reader, settings.analysedSeconds, blockFrames);
        CollectingSink sink;
        autoFix(editor, sink);
        applied = sink.values;
        values.insert(values.end(), applied.begin(), applied.end());
    }

    // The plug-in's parameter values as a host would leave them: the program first (every input
    // at its default, the context from the program), then each setting, limited as the plug-in
    // limits it.
    defaultInputValues(parameters);
    if (settings.program >= 0)
        parameters[kRole] = static_cast<float>(settings.program);
    for (const auto& v : values) {
        if (v.first < kInputParameterCount && std::isfinite(v.second))
            parameters[v.first] = limitParameter(v.first, v.second);
    }
    return applied;
}

} // namespace

GatedBlocks measureChainOutput(const std::string& input, const RenderSettings& settings, uint64_t blockFrames)
{
    AudioReader reader(input);
    checkRenderable(input, reader);
    const AudioFormat& format = reader.format();
    float parameters[kInputParameterCount];
    chainParameters(reader, settings, blockFrames, parameters);
    ChainRunner chain(reader, parameters, blockFrames, settings.removeDc);
    return measureRun(format.channels, format.sampleRate, blockFrames, false, [&](const auto& sink) { chain.run(sink, nullptr); }).blocks;
}

RenderResult renderFile(const std::string& input, const std::string& output, const RenderSettings& settings,
                        bool replace, ProgressBoard::Line* line, uint64_t blockFrames)
{
    if (sameFile(input, output))
        throw OutputError(say("{1}: is the input itself; render into another file", {output}));
    if (!replace && fileExists(output))
        throw OutputError(say("{1}: exists (use --force to replace it)", {output}));

    RenderResult result;
    result.input = input;
    result.output = output;
    AudioReader reader(input);
    checkRenderable(input, reader);
    const AudioFormat& format = reader.format();
    // A lossy encoder changes the peaks after the limiter, by amounts no ceiling can promise: a
    // target is reached in a lossless file, which can then be encoded with room to spare.
    if (settings.haveTarget && writesLossy(format))
        throw ToolError(say("{1}: --target writes no lossy file ({2}): the encoder would move the true peak past the ceiling; render into WAV or FLAC, then encode",
                            {input, format.formatName}));
    float parameters[kInputParameterCount];
    result.applied = chainParameters(reader, settings, blockFrames, parameters);
    ChainRunner chain(reader, parameters, blockFrames, settings.removeDc);

    // A loudness target: the chain's output measured first; the gain that brings it to the
    // target; and where that gain would take the true peak over the ceiling, the limiter, with
    // the gain corrected, run after run, for what the limiter takes off.
    double gainDb = 0.0;
    std::unique_ptr<TruePeakLimiter> limiter;
    if (settings.haveTarget) {
        result.target.set = true;
        result.target.lufs = settings.targetLufs;
        result.target.ceilingDbtp = settings.ceilingDbtp;
        const RunLoudness plain = measureRun(format.channels, format.sampleRate, blockFrames, true,
                                             [&](const auto& sink) { chain.run(sink, nullptr); });
        result.target.passes = 1;
        result.target.inputLufs = plain.integratedLufs;
        if (!settings.albumGainDb && plain.integratedLufs <= kAbsoluteGateLufs)
            throw ToolError(say("{1}: nothing to bring to {2} LUFS (the whole render stays under the -70 LUFS gate)",
                                {input, decimal("%g", settings.targetLufs)}));
        gainDb = settings.albumGainDb ? *settings.albumGainDb : settings.targetLufs - plain.integratedLufs;
        // The limiter stays in the path: where no peak needs it, its gain is exactly 1 and the
        // output the gain's alone. It also covers what the meters read differently (their own
        // interpolators, the file's opening) within the margin the measure above leaves.
        limiter.reset(new TruePeakLimiter());
        const double ceiling = quantisedCeilingDbtp(settings.ceilingDbtp, quantisedBits(format, settings.encoding));
        if (!setupTruePeakLimiter(*limiter, format.sampleRate, ceiling))
            throw ToolError(say("{1}: no true-peak limiter for {2} Hz", {input, std::to_string(format.sampleRate)}));
        if (!settings.albumGainDb && plain.truePeakDbtp + gainDb > ceiling - kLimiterNearDb) {
            // The loudness of the render at a gain, with the limiter: one run over the file each.
            auto loudnessAt = [&](double gain) {
                TargetStage stage(gain, limiter.get());
                const RunLoudness limited = measureRun(format.channels, format.sampleRate, blockFrames, false, [&](const auto& sink) {
                    runOverlapped(chain, blockFrames, nullptr, [&](float* stereo, uint64_t frames) { stage.add(stereo, frames, sink); });
                    stage.finish(sink);
                });
                ++result.target.passes;
                return limited.integratedLufs;
            };
            // Up to the gain where the peaks reach the ceiling, the loudness follows the gain.
            const double freeGain = ceiling - plain.truePeakDbtp;
            auto known = [&](double gain) { return gain <= freeGain ? plain.integratedLufs + gain : loudnessAt(gain); };
            // What one more dB of gain buys at `gain`.
            auto buys = [&](double gain, double lufs) { return lufs - known(gain - 1.0); };

            double lufs = loudnessAt(gainDb);
            if (lufs < settings.targetLufs - kTargetAccuracyLu && buys(gainDb, lufs) < kWorthwhileLoudness) {
                // Short of the target where more gain buys little: the target cannot be reached for
                // what it is worth. The gain goes back to where a dB still buys enough (halving the
                // span twice), so that the limiter does no more than pays.
                double worthwhile = std::min(freeGain, gainDb), past = gainDb;
                for (int step = 0; step < 2 && past - worthwhile > 0.25; ++step) {
                    const double middle = 0.5 * (worthwhile + past);
                    if (buys(middle, known(middle)) >= kWorthwhileLoudness)
                        worthwhile = middle;
                    else
                        past = middle;
                }
                gainDb = worthwhile;
            } else {
                // Each run's loudness against its gain gives the next gain (a secant step): the
                // limiter takes back part of any gain, more the harder it works.
                double slope = 1.0;
                for (int pass = 0; pass < kMostTargetPasses && std::fabs(settings.targetLufs - lufs) > kTargetAccuracyLu; ++pass) {
                    const double next = gainDb + (settings.targetLufs - lufs) / slope;
                    const double nextLufs = loudnessAt(next);
                    if (next != gainDb) {
                        slope = (nextLufs - lufs) / (next - gainDb);
                        // More gain that buys too little loudness is not taken: the last gain that
                        // paid off is kept.
                        if (next > gainDb && slope < kWorthwhileLoudness)
                            break;
                        slope = std::min(std::max(slope, kWorthwhileLoudness), 1.0);
                    }
                    gainDb = next;
                    lufs = nextLufs;
                }
            }
        }
        result.target.gainDb = gainDb;
    }

    WriteSettings write;
    write.encoding = settings.encoding;
    write.dither = settings.dither;
    write.historyText = renderHistoryText(settings, result.applied);
    write.addBext = settings.haveTarget;
    AudioWriter writer(output, format, write, reader.metadata(), replace);
    std::unique_ptr<LoudnessScan> scan(new LoudnessScan);
    resetScan(*scan, format.sampleRate, format.channels);
    BlockPipeline measuring(blockFrames, 4, {[&](const float* stereo, uint64_t n, uint64_t) { scanFrames(*scan, stereo, n); }});
    if (line != nullptr)
        line->start(format.frames);
    // The finished frames go to the writer, which turns them into what the file holds, then to
    // the scan, which measures that.
    auto toFile = [&](const float* stereo, uint64_t frames) {
        for (uint64_t done = 0; done < frames;) {
            const uint64_t piece = std::min(frames - done, blockFrames);
            float* slot = measuring.acquire();
            std::copy(stereo + 2 * done, stereo + 2 * (done + piece), slot);
            writer.write(slot, piece);
            measuring.publish(piece);
            done += piece;
        }
    };
    TargetStage stage(gainDb, limiter.get());
    runOverlapped(chain, blockFrames, line, [&](float* stereo, uint64_t frames) { stage.add(stereo, frames, toFile); });
    stage.finish(toFile);
    measuring.finish();
    result.measured = scanResult(*scan);
    result.outputBlocks = std::make_shared<const kelvane::LoudnessMeter>(scan->meter);
    writer.setLoudness(result.measured);
    writer.finish();
    // What a lossy encoder wrote is not what it was given: the file is decoded and measured.
    if (writesLossy(format))
        result.measured = measureFile(writer.finishedPath(), blockFrames);
    writer.commit();
    if (result.target.set && result.measured.truePeakDbtp)
        result.target.overCeilingDb = std::max(0.0, *result.measured.truePeakDbtp - result.target.ceilingDbtp);
    if (stage.limiter() != nullptr) {
        result.target.limitedFrames = stage.limiter()->reducedFrames;
        result.target.largestReductionDb = largestReductionDb(*stage.limiter());
        result.target.limited = result.target.limitedFrames != 0;
    }
    // An album's track is not brought to the target on its own: the album is.
    result.target.reached = !result.target.set || settings.albumGainDb.has_value() || std::fabs(result.measured.integratedLufs.value_or(kAbsoluteGateLufs) - result.target.lufs) <= kTargetTolerance;

    result.damage = reader.damage();
    result.sampleRate = format.sampleRate;
    result.seconds = static_cast<double>(reader.format().frames) / format.sampleRate;
    result.declaredSeconds = static_cast<double>(reader.format().frames + result.damage.missingFrames) / format.sampleRate;
    result.written = writer.report();
    return result;
}

} // namespace kelvanetool
