#include "Render.hpp"

#include <cmath>
#include <cstdlib>
#include <memory>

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

RenderResult renderAudio(const AudioFile& audio, const RenderSettings& settings, std::atomic<uint64_t>* progress)
{
    RenderResult result;
    std::vector<std::pair<uint32_t, float>> values = settings.values;
    if (settings.autoFix) {
        // Analyse as the plug-in would during an analysis (its first 12 s), then let AUTO-FIX decide.
        const uint64_t frames = std::min<uint64_t>(audio.frames, static_cast<uint64_t>(audio.sampleRate) * 12);
        EditorState editor;
        initEditorState(editor);
        editor.parameters[kRole] = static_cast<float>(settings.program >= 0 ? settings.program : 0);
        for (const auto& v : values)
            editor.parameters[v.first] = limitParameter(v.first, v.second);
        editor.live = analyseRecording(audio.stereo.data(), frames, audio.channels, audio.sampleRate);
        CollectingSink sink;
        autoFix(editor, sink);
        result.applied = sink.values;
        values.insert(values.end(), sink.values.begin(), sink.values.end());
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

    // A freshly built instance, activated at the file's rate; a mono file is a host layout with
    // one input, whose first output carries the result.
    std::unique_ptr<CorrectionChain> chain(new CorrectionChain());
    initChain(*chain, 48000.0);
    startChainAt(*chain, audio.sampleRate);
    const uint32_t channels = audio.channels == 1 ? 1 : 2;

    result.stereo.assign(audio.frames * 2, 0.0f);
    std::vector<float> inL(kRenderBlock), inR(kRenderBlock), outL(kRenderBlock), outR(kRenderBlock);
    for (uint64_t start = 0; start < audio.frames; start += kRenderBlock) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kRenderBlock, audio.frames - start));
        for (uint32_t i = 0; i < n; ++i) {
            inL[i] = audio.stereo[2 * (start + i)];
            inR[i] = audio.stereo[2 * (start + i) + 1];
        }
        const float* ins[2] = {inL.data(), inR.data()};
        float* outs[2] = {outL.data(), outR.data()};
        processBlock(*chain, parameters, ins, outs, n, channels);
        for (uint32_t i = 0; i < n; ++i) {
            result.stereo[2 * (start + i)] = outL[i];
            result.stereo[2 * (start + i) + 1] = audio.channels == 2 ? outR[i] : outL[i];
        }
        if (progress != nullptr)
            progress->fetch_add(n);
    }
    return result;
}

} // namespace kelvanetool
