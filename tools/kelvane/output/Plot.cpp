#include "output/Plot.hpp"
#include "output/Language.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/Files.hpp"
#include "output/PngCanvas.hpp"
#include "output/SvgCanvas.hpp"
#include "measure/Measures.hpp"
#include "output/Text.hpp"
#include "page/PageViews.hpp"

namespace kelvanetool {

using namespace kelvane;

namespace {

// A band centre as a short label: "49 Hz", "1.2 kHz", "12 kHz".
std::string frequencyLabel(double hz)
{
    if (hz < 1000.0)
        return decimal("%.0f Hz", hz);
    return decimal(hz < 10000.0 ? "%.1f kHz" : "%.0f kHz", hz / 1000.0);
}

// The width of a text in DejaVu Sans at `size`, from the font's advances (2048 units to the em;
// a character beyond ASCII counted as an "n"): the legends are laid out from it, so that every
// back-end and every viewer with the font places them alike.
double textWidth(const std::string& text, double size)
{
    static const uint16_t kAdvance[95] = {
        651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,  //  !"#$%&'()*+,-./
        1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1087, // 0-9:;<=>?
        2048, 1401, 1405, 1430, 1577, 1294, 1178, 1587, 1540, 604,  604,  1343, 1141, 1767, 1532, 1612, // @A-O
        1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403, 1251, 1403, 799,  690,  799,  1716, 1024, // P-Z[\]^_
        1024, 1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186, 569,  1995, 1298, 1253, // `a-o
        1300, 1300, 842,  1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716,       // p-z{|}~
    };
    constexpr double kOtherAdvance = 1298.0;
    double units = 0.0;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte < 127)
            units += kAdvance[byte - 32];
        else if ((byte & 0xC0) != 0x80) // the first byte of a character
            units += kOtherAdvance;
    }
    return units * size / 2048.0;
}

// A legend along the top of a chart, in rows from `left`: a sample of each thing drawn (a line or
// a box) and what it is; an entry that would pass `right` starts the next row.
class Legend {
public:
    Legend(Canvas& canvas, double left, double right, double y) : fCanvas(canvas), fLeft(left), fRight(right), fX(left), fY(y) {}

    void line(const Stroke& stroke, const std::string& label)
    {
        place(label);
        fCanvas.line({fX, fY}, {fX + 14, fY}, stroke);
        describe(label);
    }

    void box(Paint paint, const std::string& label)
    {
        place(label);
        fCanvas.fillRect(fX, fY - 4, 12, 8, paint);
        describe(label);
    }

private:
    static constexpr double kTextSize = 8.0, kSample = 18.0, kGap = 14.0, kRowPitch = 12.0;

    void place(const std::string& label)
    {
        if (fX > fLeft && fX + kSample + textWidth(label, kTextSize) > fRight) {
            fX = fLeft;
            fY += kRowPitch;
        }
    }

    void describe(const std::string& label)
    {
        fCanvas.text(fX + kSample, fY, kTextSize, Anchor::Start, {page::kDimText}, label);
        fX += kSample + textWidth(label, kTextSize) + kGap;
    }

    Canvas& fCanvas;
    double fLeft, fRight, fX, fY;
};

// The spectrum panel's surroundings, in the page's units: room for the level labels at its left
// and the band centres below it.
constexpr double kLevelLabelRoom = 40.0, kBandLabelRoom = 24.0, kSpectrumRightMargin = 10.0;

// The extended diagnosis's findings on the charts: a colour no other mark uses, a translucent span
// over the region a finding names and a line at its frequency; marks along the loudness chart's
// foot where it has times.
constexpr Paint kFindingMark{{255, 140, 40}};
constexpr Paint kFindingSpan{{255, 140, 40}, 0.16};

bool hasFrequency(const ExtendedFinding& f)
{
    return f.hz.has_value() || (f.hzLow.has_value() && f.hzHigh.has_value());
}

// Where a frequency falls across the spectrum's bands: their centres lie evenly in log frequency
// from band 0 to band 31, so a frequency between them (or a little past them, up to the bars'
// outer edges) has its place on the same scale.
double spectrumX(double hz, uint32_t sampleRate)
{
    const double first = bandCentreHz(sampleRate, 0), last = bandCentreHz(sampleRate, kBandCount - 1);
    double band = (kBandCount - 1) * std::log(std::max(hz, 1.0) / first) / std::log(last / first);
    band = std::min(std::max(band, -0.5), kBandCount - 0.5);
    return referencePointX(0) + band * (referencePointX(1) - referencePointX(0));
}

// The spans, lines and names of the findings that have a frequency; the names in rows along the
// panel's top, a row lower where one would touch the one before.
void drawFrequencyFindings(Canvas& canvas, const FileFacts& report, bool spans)
{
    using namespace page;
    const double top = kSpectrumPanel.y + 36, bottom = kBarBaseline; // under the title row
    struct Name {
        double x;
        std::string text;
    };
    std::vector<Name> names;
    for (const ExtendedFinding& f : report.extendedFindings) {
        if (!hasFrequency(f))
            continue;
        if (spans) {
            if (f.hzLow && f.hzHigh) {
                const double x0 = spectrumX(*f.hzLow, report.sampleRate), x1 = spectrumX(*f.hzHigh, report.sampleRate);
                canvas.fillRect(x0, top, std::max(x1 - x0, 2.0), bottom - top, kFindingSpan);
            }
            continue;
        }
        const double hz = f.hz ? *f.hz : std::sqrt(*f.hzLow * *f.hzHigh);
        const double x = spectrumX(hz, report.sampleRate);
        if (f.hz)
            canvas.line({x, top}, {x, bottom}, Stroke{kFindingMark, 1.5});
        names.push_back({x, std::string(kindKey(f.kind)) + " " + frequencyLabel(hz)});
    }
    std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.x < b.x; });
    std::vector<double> rowEnds; // where the last name of each row ends
    for (const Name& name : names) {
        const double width = textWidth(name.text, 8.0);
        // Centred over its line, but kept inside the panel: a finding near 20 kHz has its name
        // drawn to the left of its line rather than cut off at the panel's edge.
        const double x = std::max(kSpectrumPanel.x + 4 + width / 2, std::min(name.x, kSpectrumPanel.right() - 4 - width / 2));
        size_t row = 0;
        while (row < rowEnds.size() && rowEnds[row] > x - width / 2 - 4)
            ++row;
        if (row == rowEnds.size())
            rowEnds.push_back(0.0);
        rowEnds[row] = x + width / 2;
        canvas.text(x, top - 6 + 10.0 * static_cast<double>(row), 8, Anchor::Middle, kFindingMark, name.text);
    }
}

size_t frequencyFindings(const FileFacts& report)
{
    size_t n = 0;
    for (const ExtendedFinding& f : report.extendedFindings)
        n += hasFrequency(f) ? 1 : 0;
    return n;
}

void drawSpectrum(Canvas& canvas, const FileFacts& report, const ReferenceReport& reference)
{
    using namespace page;
    canvas.fillRect(kSpectrumPanel.x - kLevelLabelRoom, kSpectrumPanel.y, kSpectrumPanel.width + kLevelLabelRoom + kSpectrumRightMargin,
                    kSpectrumPanel.height + kBandLabelRoom, {kBackground});
    canvas.fillRoundedRect(kSpectrumPanel.x, kSpectrumPanel.y, kSpectrumPanel.width, kSpectrumPanel.height, kPanelRadius, {kPanel});
    canvas.text(kSpectrumTitle.x, kSpectrumTitle.y, kSpectrumTitle.size, Anchor::Start, {kDimText}, kSpectrumTitleText);

    // The level scale: a line every 20 dB from -90 (the baseline) to -10 (a full bar), labelled left.
    for (int db = -90; db <= -10; db += 20) {
        const double y = kBarBaseline - barHeight(static_cast<float>(db));
        canvas.line({kBarsLeft - 4, y}, {kSpectrumPanel.right() - 12, y}, Stroke{{kKnobTrack}, 0.5});
        canvas.text(kSpectrumPanel.x - 4, y, 8, Anchor::End, {kDimText}, std::to_string(db) + " dB");
    }

    drawFrequencyFindings(canvas, report, true);
    const uint32_t referenceStatus = reference.requested ? reference.status : kReferenceNone;
    const uint32_t measured = measuredBands(report.snapshot);
    for (uint32_t i = 0; i < kBandCount; ++i) {
        const double h = barHeight(report.snapshot.bandDb[i]);
        if (h > 0.0 && (measured >> i & 1u) != 0)
            canvas.fillRoundedRect(barLeft(i), kBarBaseline - h, kBarWidth, h, kBarRadius, {kAccent});
    }
    const bool curve = referenceCurveShown(referenceStatus, reference.snapshot, report.snapshot);
    if (curve) {
        const ReferenceLine line = referenceLine(reference.snapshot, referenceOffsetDb(report.snapshot, reference.snapshot));
        std::vector<Point> points;
        for (uint32_t i = 0; i < line.count; ++i)
            points.push_back({line.x[i], line.y[i]});
        canvas.polyline(points, Stroke{{kText}, kReferenceLineWidth});
    }
    drawFrequencyFindings(canvas, report, false);
    canvas.text(kAxisLow.x, kAxisLow.y, kAxisLow.size, Anchor::Start, {kDimText}, kAxisLowText);
    canvas.text(kAxisHigh.x, kAxisHigh.y, kAxisHigh.size, Anchor::End, {kDimText}, kAxisHighText);

    // Band centres below the panel, about every fourth band (the next one where a band has no level).
    for (uint32_t b = 2; b < kBandCount; b += 4) {
        const uint32_t labelled = (measured >> b & 1u) != 0 ? b : b + 1;
        canvas.text(referencePointX(labelled), kSpectrumPanel.bottom() + 9, 8, Anchor::Middle, {kDimText},
                    frequencyLabel(bandCentreHz(report.snapshot.sampleRate, labelled)));
    }
    canvas.text(kSpectrumPanel.x + kSpectrumPanel.width / 2, kSpectrumPanel.bottom() + 19, 8, Anchor::Middle, {kDimText},
                tr("band centre; level in dB per spectrum frame"));
    const size_t marked = frequencyFindings(report);
    if (marked > 0) {
        canvas.fillRect(kSpectrumPanel.x, kSpectrumPanel.bottom() + 15, 12, 8, kFindingMark);
        canvas.text(kSpectrumPanel.x + 16, kSpectrumPanel.bottom() + 19, 8, Anchor::Start, {kDimText},
                    marked == 1 ? say("extended diagnosis: {1} finding", {std::to_string(marked)})
                                : say("extended diagnosis: {1} findings", {std::to_string(marked)}));
    }

    // The legend, right of the title: what the bars and the line are.
    const double legendY = kSpectrumTitle.y;
    double x = 620;
    canvas.fillRoundedRect(x, legendY - 4, 8, 8, 1, {kAccent});
    canvas.text(x + 12, legendY, kSpectrumTitle.size, Anchor::Start, {kDimText}, tr("mix"));
    if (curve) {
        x += 70;
        canvas.line({x, legendY}, {x + 14, legendY}, Stroke{{kText}, kReferenceLineWidth});
        canvas.text(x + 18, legendY, kSpectrumTitle.size, Anchor::Start, {kDimText}, tr("reference at equal RMS"));
    }
    if (reference.requested) {
        // The line the editor shows below its action buttons, at the right of the title.
        canvas.text(kAxisHigh.x, kSpectrumTitle.y, kSpectrumTitle.size, Anchor::End, {kDimText},
                    referenceLineText(referenceStatus, reference.snapshot, report.snapshot));
    }
}

std::string clockLabel(double seconds)
{
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
    return text;
}

// A tick step for `span` seconds that gives about six labels: 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10,
// 15, 30 min, 1 h ...
double timeStep(double span)
{
    static const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
    for (const double step : steps)
        if (span / step <= 8.0)
            return step;
    return 14400;
}

// The loudness chart's size and plot area, in its units.
constexpr double kLoudnessWidth = 860.0, kLoudnessHeight = 300.0;
constexpr double kPlotLeft = 56.0, kPlotRight = 14.0, kPlotTop = 36.0, kPlotBottom = 40.0;
constexpr double kPlotWidth = kLoudnessWidth - kPlotLeft - kPlotRight, kPlotHeight = kLoudnessHeight - kPlotTop - kPlotBottom;
constexpr double kLowestLufs = -60.0, kHighestLufs = 0.0;

constexpr Paint kTargetBand{{89, 191, 115}, 0.3};
constexpr Paint kOverPeak{{237, 77, 77}};

// A curve of one value per step of the loudness curves, as the runs of points its polylines draw:
// broken where it has no value (before its window is full, in digital silence), and of each pixel
// column of the image only the highest and the lowest point, in their order. A two-hour file's
// 72,000 values become a few thousand points, and every peak and dip the image can show survives.
template <class X, class Y>
std::vector<std::vector<Point>> curveRuns(const std::vector<float>& values, X x, Y y)
{
    constexpr double kColumn = 1.0 / kChartScale;
    std::vector<std::vector<Point>> runs;
    std::vector<Point> run;
    bool open = false; // a column is being gathered
    long column = 0;
    Point high{}, low{}; // the smallest and the largest y of the column
    size_t highAt = 0, lowAt = 0;
    auto closeColumn = [&] {
        if (!open)
            return;
        if (highAt == lowAt) {
            run.push_back(high);
        } else {
            run.push_back(highAt < lowAt ? high : low);
            run.push_back(highAt < lowAt ? low : high);
        }
        open = false;
    };
    auto closeRun = [&] {
        closeColumn();
        if (run.size() >= 2)
            runs.push_back(run);
        run.clear();
    };
    for (size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) {
            closeRun();
            continue;
        }
        const Point p{x((i + 1) * LoudnessCurves::kStepSeconds), y(values[i])};
        const long c = static_cast<long>(std::floor(p.x / kColumn));
        if (open && c == column) {
            if (p.y < high.y) {
                high = p;
                highAt = i;
            }
            if (p.y > low.y) {
                low = p;
                lowAt = i;
            }
            continue;
        }
        closeColumn();
        open = true;
        column = c;
        high = low = p;
        highAt = lowAt = i;
    }
    closeRun();
    return runs;
}

// The short-term (3 s) and momentary (400 ms) curves, the integrated loudness, the target's band
// and where the true peak passes its limit, with a time axis and a loudness scale, in the page's
// colours.
void drawLoudness(Canvas& canvas, const FileFacts& report, const DeliveryStandard* spec)
{
    using namespace page;
    const double left = kPlotLeft, top = kPlotTop, plotW = kPlotWidth, plotH = kPlotHeight;
    canvas.fillRect(0, 0, kLoudnessWidth, kLoudnessHeight, {kBackground});
    canvas.fillRoundedRect(left - 6, top - 6, plotW + 12, plotH + 12, kPanelRadius, {kPanel});

    const LoudnessCurves& c = report.curves;
    const size_t points = std::max(c.shortTerm.size(), c.momentary.size());
    const double span = std::max(points * LoudnessCurves::kStepSeconds, 1.0);
    auto x = [&](double seconds) { return left + plotW * seconds / span; };
    // Loudness outside the scale goes a little past the plot, whose clip cuts it.
    auto y = [&](double lufs) {
        const double v = std::min(std::max(lufs, kLowestLufs - 10.0), kHighestLufs + 10.0);
        return top + plotH * (kHighestLufs - v) / (kHighestLufs - kLowestLufs);
    };

    // The loudness scale, every 10 LU, and the time axis.
    for (int lufs = -60; lufs <= 0; lufs += 10) {
        canvas.line({left, y(lufs)}, {left + plotW, y(lufs)}, Stroke{{kKnobTrack}, 0.5});
        canvas.text(left - 6, y(lufs), 8, Anchor::End, {kDimText}, std::to_string(lufs) + " LUFS");
    }
    const double step = timeStep(span);
    for (double t = 0.0; t <= span + 1e-9; t += step) {
        canvas.line({x(t), top}, {x(t), top + plotH}, Stroke{{kKnobTrack}, 0.5});
        canvas.text(x(t), top + plotH + 12, 8, Anchor::Middle, {kDimText}, clockLabel(t));
    }
    canvas.text(left + plotW / 2, top + plotH + 27, 8, Anchor::Middle, {kDimText},
                tr("time; loudness in LUFS (windows ending at each point)"));

    canvas.pushClip(left, top, plotW, plotH);
    if (spec != nullptr) {
        const double upper = y(spec->lufs + spec->tolerance);
        canvas.fillRect(left, upper, plotW, y(spec->lufs - spec->tolerance) - upper, kTargetBand);
    }
    const Stroke momentary{{kDimText, 0.8}, 0.6}, shortTerm{{kAccent}, 1.6};
    for (const std::vector<Point>& run : curveRuns(c.momentary, x, y))
        canvas.polyline(run, momentary);
    for (const std::vector<Point>& run : curveRuns(c.shortTerm, x, y))
        canvas.polyline(run, shortTerm);
    // The integrated loudness, dashed across the whole time.
    const std::optional<double> integrated = report.loudness.integratedLufs;
    const Stroke integratedLine{{kText}, 1.0, 5.0, 3.0};
    if (integrated)
        canvas.line({left, y(*integrated)}, {left + plotW, y(*integrated)}, integratedLine);
    canvas.popClip();

    // Where the true peak passes its limit: a red mark at the top over each run of such 100 ms
    // (runs less than a pixel apart drawn as one).
    const double peakLimit = spec != nullptr && std::isfinite(spec->maxTruePeak) ? spec->maxTruePeak : kDefaultCeilingDbtp;
    size_t overs = 0;
    bool marking = false;
    double markFrom = 0.0, markTo = 0.0;
    for (size_t i = 0; i < c.truePeak.size(); ++i) {
        if (!(c.truePeak[i] > peakLimit))
            continue;
        ++overs;
        const double from = x(i * LoudnessCurves::kStepSeconds);
        const double to = std::max(from + 1.0, x((i + 1) * LoudnessCurves::kStepSeconds));
        if (marking && from <= markTo + 1.0 / kChartScale) {
            markTo = std::max(markTo, to);
            continue;
        }
        if (marking)
            canvas.fillRect(markFrom, top - 4, markTo - markFrom, 8, kOverPeak);
        marking = true;
        markFrom = from;
        markTo = to;
    }
    if (marking)
        canvas.fillRect(markFrom, top - 4, markTo - markFrom, 8, kOverPeak);

    // The extended findings that have times, along the foot of the plot, a lane each from the
    // bottom up: a mark over each range (at least a pixel wide, so that a single clipped run shows).
    std::string timedKinds;
    size_t timed = 0;
    for (const ExtendedFinding& f : report.extendedFindings) {
        if (f.times.empty())
            continue;
        const double laneY = top + plotH - 4 - 10.0 * static_cast<double>(timed);
        timedKinds += std::string(timed > 0 ? ", " : "") + kindKey(f.kind);
        ++timed;
        for (const TimeRange& t : f.times) {
            const double from = x(t.start);
            canvas.fillRect(from, laneY, std::max(x(t.end) - from, 1.0), 8, kFindingMark);
        }
    }

    Legend legend(canvas, left, left + plotW, 12);
    legend.line(shortTerm, tr("short-term (3 s)"));
    legend.line(momentary, tr("momentary (0.4 s)"));
    legend.line(Stroke{{kText}, 1.0}, say("integrated {1}", {measureText(measure(MeasureId::IntegratedLoudness), integrated)}));
    if (spec != nullptr)
        legend.box({kTargetBand.rgb, 0.5},
                   say("target {1} {2} +-{3}", {tr(spec->title), decimal("%.1f", spec->lufs), decimal("%.1f", spec->tolerance)}));
    legend.box(kOverPeak, say("true peak over {1} dBTP ({2} x 100 ms)", {decimal("%.1f", peakLimit), std::to_string(overs)}));
    if (timed > 0)
        legend.box(kFindingMark, say("extended diagnosis, from the bottom: {1}", {timedKinds}));
}

} // namespace

Chart spectrumChart(const FileFacts& facts, const ReferenceReport& reference)
{
    using namespace page;
    Chart chart;
    chart.left = kSpectrumPanel.x - kLevelLabelRoom;
    chart.top = kSpectrumPanel.y;
    chart.width = kSpectrumPanel.width + kLevelLabelRoom + kSpectrumRightMargin;
    chart.height = kSpectrumPanel.height + kBandLabelRoom;
    chart.title = say("spectrum of {1}", {fileName(facts.path)});
    chart.draw = [&facts, &reference](Canvas& canvas) { drawSpectrum(canvas, facts, reference); };
    return chart;
}

Chart loudnessChart(const FileFacts& facts, const DeliveryStandard* spec)
{
    Chart chart;
    chart.width = kLoudnessWidth;
    chart.height = kLoudnessHeight;
    chart.title = say("loudness over time of {1}", {fileName(facts.path)});
    chart.draw = [&facts, spec](Canvas& canvas) { drawLoudness(canvas, facts, spec); };
    return chart;
}

void writeChart(const Chart& chart, ImageFormat format, const std::string& path, bool replace)
{
    const std::string bytes = format == ImageFormat::Svg ? chartSvg(chart, "", true) : chartPng(chart);
    try {
        writeNewFile(path, bytes, replace);
    } catch (const ToolError& e) {
        const std::string message = e.what();
        if (message.find(say("{1}: writing failed", {""})) != std::string::npos)
            throw OutputError(say("{1}: cannot write the image", {path}));
        throw;
    }
}

} // namespace kelvanetool
