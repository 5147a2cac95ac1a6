#include "Render.hpp"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BlockPipeline.hpp"
#include "FileAnalysis.hpp"
#include "KelvaneVersion.hpp"
#include "diagnosis/EditorOperations.hpp"
#include "dsp/BlockProcessing.hpp"

namespace kelvanetool {

using namespace kelvane;

namespace {

std::string rangeText(const ParameterRow& row)
{
    char text[96];
    std::snprintf(text, sizeof(text), "%s is %g to %g%s%s", row.symbol, static_cast<double>(row.minimum),
                  static_cast<double>(row.maximum), row.unit[0] != '\0' ? " " : "", row.unit);
    return text;
}

std::string number(const char* fmt, double v)
{
    char text[64];
    std::snprintf(text, sizeof(text), fmt, v);
    for (char* c = text; *c != '\0'; ++c)
        if (*c == ',')
            *c = '.';
    return text;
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
    return std::string(kParameterTable[index].symbol) + "=" + number("%g", value);
}

} // namespace

std::pair<uint32_t, float> parseSetting(const std::string& text)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        throw ToolError("--set needs SYMBOL=VALUE, got '" + text + "'");
    const std::string symbol = text.substr(0, equals);
    const std::string number = text.substr(equals + 1);
    for (uint32_t i = 0; i < kParameterCount; ++i) {
        const ParameterRow& row = kParameterTable[i];
        if (symbol != row.symbol)
            continue;
        if (row.output)
            throw ToolError(symbol + " is a meter and cannot be set");
        float value = 0.0f;
        if (!parseNumber(number, value))
            throw ToolError("bad value '" + number + "' for " + rangeText(row));
        return {i, value};
    }
    throw ToolError("unknown parameter '" + symbol + "' (kelvane render --help lists them)");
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
    return text;
}

RenderResult renderFile(const std::string& input, const std::string& output, const RenderSettings& settings,
                        bool replace, ProgressBoard::Line* line, uint64_t blockFrames)
{
    if (sameFile(input, output))
        throw ToolError(output + ": is the input itself; render into another file");
    if (!replace && fileExists(output))
        throw ToolError(output + ": exists (use --force to replace it)");

    RenderResult result;
    result.input = input;
    result.output = output;
    AudioReader reader(input);
    const AudioFormat& format = reader.format();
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
        result.applied = sink.values;
        values.insert(values.end(), result.applied.begin(), result.applied.end());
        reader.rewind();
    }

    // The plug-in's parameter values as a host would leave them: the program first (every input
    // at its default, the context from the program), then each setting, limited as the plug-in
    // limits it.
    float parameters[kInputParameterCount];
    defaultInputValues(parameters);
    if (settings.program >= 0)
        parameters[kRole] = static_cast<float>(settings.program);
    for (const auto& v : values) {
        if (v.first < kInputParameterCount && std::isfinite(v.second))
            parameters[v.first] = limitParameter(v.first, v.second);
    }

    // An instance at the file's rate with the settings in place before the first sample, as a
    // host leaves one that restored a project before playing; a mono file is a host layout with
    // one input, whose first output carries the result.
    std::unique_ptr<CorrectionChain> chain(new CorrectionChain());
    initChain(*chain, 48000.0);
    startChainInPlace(*chain, format.sampleRate, parameters);
    const uint32_t channels = format.channels == 1 ? 1 : 2;

    WriteSettings write;
    write.encoding = settings.encoding;
    write.dither = settings.dither;
    write.historyText = renderHistoryText(settings, result.applied);
    AudioWriter writer(output, format, write, reader.metadata(), replace);
    OutputMeters meters(format.channels, format.sampleRate);
    BlockPipeline measuring(blockFrames, 4, meters.consumers());

    if (line != nullptr)
        line->start(format.frames);
    std::vector<float> in(blockFrames * 2);
    float inL[kRenderBlock], inR[kRenderBlock], outL[kRenderBlock], outR[kRenderBlock];
    uint32_t staged = 0;         // frames of the current host block gathered so far
    uint64_t outFrames = 0;      // frames in `out` not yet written
    float* out = measuring.acquire();
    // The finished frames go to the writer, which turns them into what the file holds, then to
    // the meters, which measure that.
    auto flush = [&] {
        writer.write(out, outFrames);
        measuring.publish(outFrames);
        outFrames = 0;
        out = measuring.acquire();
    };
    // Host blocks of 512 frames from the file's first frame on, whatever the blocks it is read in.
    auto processStaged = [&] {
        const float* ins[2] = {inL, inR};
        float* outs[2] = {outL, outR};
        processBlock(*chain, parameters, ins, outs, staged, channels);
        for (uint32_t i = 0; i < staged; ++i) {
            out[2 * outFrames] = outL[i];
            out[2 * outFrames + 1] = format.channels == 2 ? outR[i] : outL[i];
            if (++outFrames == blockFrames)
                flush();
        }
        if (line != nullptr)
            line->done.fetch_add(staged);
        staged = 0;
    };
    for (;;) {
        const uint64_t got = reader.read(in.data(), blockFrames);
        if (got == 0)
            break; // the end, or where a file cut short ends
        for (uint64_t i = 0; i < got; ++i) {
            inL[staged] = in[2 * i];
            inR[staged] = in[2 * i + 1];
            if (++staged == kRenderBlock)
                processStaged();
        }
    }
    if (staged > 0)
        processStaged();
    if (outFrames > 0) {
        writer.write(out, outFrames);
        measuring.publish(outFrames);
    }
    measuring.finish();
    writer.commit();

    result.damage = reader.damage();
    result.sampleRate = format.sampleRate;
    result.seconds = static_cast<double>(reader.format().frames) / format.sampleRate;
    result.declaredSeconds = static_cast<double>(reader.format().frames + result.damage.missingFrames) / format.sampleRate;
    result.written = writer.report();
    result.measured = meters.figures();
    return result;
}

std::string renderSummaryLine(const RenderResult& r)
{
    const OutputFigures& m = r.measured;
    std::string line = r.output + ": " + r.written.formatName + (r.written.dithered ? " (TPDF dither)" : "") + "; peak " +
                       number("%.1f", m.samplePeakDbfs) + " dBFS, true peak " +
                       (m.haveTruePeak ? number("%.1f", m.truePeakDbtp) + " dBTP" : std::string("not measured in this build")) +
                       ", " + number("%.1f", m.integratedLufs) + " LUFS-I, " + std::to_string(r.written.clipped) +
                       " clipped samples";
    return line;
}

std::vector<std::string> renderWarnings(const RenderResult& r)
{
    std::vector<std::string> warnings;
    if (r.written.clipped != 0)
        warnings.push_back(r.output + ": " + std::to_string(r.written.clipped) + " samples clipped at full scale, the largest " +
                           number("%.2f", 20.0 * std::log10(r.written.largestClipped)) +
                           " dB over it; --format float keeps them");
    if (r.damage.missingFrames != 0)
        warnings.push_back(r.input + ": the file ends " + number("%.3f", r.declaredSeconds - r.seconds) +
                           " s before its header says (" + number("%.3f", r.seconds) + " s of " + number("%.3f", r.declaredSeconds) +
                           " s); rendered what is there");
    if (r.damage.nonFiniteSamples != 0)
        warnings.push_back(r.input + ": " + std::to_string(r.damage.nonFiniteSamples) +
                           " samples are no numbers (NaN or infinity); rendered as silence");
    if (!r.written.leftOut.empty()) {
        std::string ids;
        for (const std::string& id : r.written.leftOut)
            ids += (ids.empty() ? "" : ", ") + id;
        warnings.push_back(r.output + ": " + r.written.formatName + " cannot hold the input's " + ids + "; left out");
    }
    return warnings;
}

nlohmann::json renderJson(const RenderResult& r)
{
    nlohmann::json j;
    j["input"] = r.input;
    j["output"] = r.output;
    j["format"] = r.written.formatName;
    j["dithered"] = r.written.dithered;
    j["seconds"] = r.seconds;
    const OutputFigures& m = r.measured;
    j["samplePeakDbfs"] = m.samplePeakDbfs;
    j["truePeakDbtp"] = m.haveTruePeak ? nlohmann::json(m.truePeakDbtp) : nlohmann::json();
    j["integratedLufs"] = m.integratedLufs;
    j["clippedSamples"] = r.written.clipped;
    j["largestClippedDb"] = r.written.clipped != 0 ? nlohmann::json(20.0 * std::log10(r.written.largestClipped)) : nlohmann::json();
    j["carried"] = r.written.carried;
    j["leftOut"] = r.written.leftOut;
    nlohmann::json applied = nlohmann::json::object();
    for (const auto& v : r.applied)
        applied[kParameterTable[v.first].symbol] = v.second;
    j["autoFix"] = applied;
    j["damage"] = r.damage.any() ? damageJson(r.damage, r.sampleRate, r.seconds) : nlohmann::json();
    return j;
}

} // namespace kelvanetool
