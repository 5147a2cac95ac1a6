#include "Render.hpp"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FileAnalysis.hpp"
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
    throw ToolError("unknown parameter '" + symbol + "'");
}

std::vector<std::pair<uint32_t, float>> renderFile(const std::string& input, const std::string& output,
                                                   const RenderSettings& settings, bool replace,
                                                   ProgressBoard::Line* line, uint64_t blockFrames)
{
    if (sameFile(input, output))
        throw ToolError(output + ": is the input itself; render into another file");
    if (!replace && fileExists(output))
        throw ToolError(output + ": exists (use --force to replace it)");

    AudioReader reader(input);
    const AudioFormat& format = reader.format();
    std::vector<std::pair<uint32_t, float>> values = settings.values;
    std::vector<std::pair<uint32_t, float>> applied;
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

    AudioWriter writer(output, format, replace);
    if (line != nullptr)
        line->start(format.frames);
    std::vector<float> in(blockFrames * 2), out(blockFrames * 2);
    float inL[kRenderBlock], inR[kRenderBlock], outL[kRenderBlock], outR[kRenderBlock];
    uint32_t staged = 0;    // frames of the current host block gathered so far
    uint64_t outFrames = 0; // frames in `out` not yet written
    // Host blocks of 512 frames from the file's first frame on, whatever the blocks it is read in.
    auto processStaged = [&] {
        const float* ins[2] = {inL, inR};
        float* outs[2] = {outL, outR};
        processBlock(*chain, parameters, ins, outs, staged, channels);
        for (uint32_t i = 0; i < staged; ++i) {
            out[2 * outFrames] = outL[i];
            out[2 * outFrames + 1] = format.channels == 2 ? outR[i] : outL[i];
            if (++outFrames == blockFrames) {
                writer.write(out.data(), outFrames);
                outFrames = 0;
            }
        }
        if (line != nullptr)
            line->done.fetch_add(staged);
        staged = 0;
    };
    for (uint64_t done = 0; done < format.frames;) {
        const uint64_t got = reader.read(in.data(), std::min(blockFrames, format.frames - done));
        if (got == 0)
            throw ToolError(input + ": the file ends early");
        for (uint64_t i = 0; i < got; ++i) {
            inL[staged] = in[2 * i];
            inR[staged] = in[2 * i + 1];
            if (++staged == kRenderBlock)
                processStaged();
        }
        done += got;
    }
    if (staged > 0)
        processStaged();
    if (outFrames > 0)
        writer.write(out.data(), outFrames);
    writer.commit();
    return applied;
}

} // namespace kelvanetool
