// A ParameterSink that records what the editor would send to the host, and checks that every
// write is one complete gesture: begin, one value, end, then a repaint.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "diagnosis/EditorOperations.hpp"

namespace kelvane {

class RecordingSink : public ParameterSink {
public:
    enum Kind { Begin, Set, End, Repaint };
    struct Event {
        Kind kind;
        uint32_t index;
        float value;
    };

    void beginGesture(uint32_t index) override { events.push_back({Begin, index, 0.0f}); }
    void setValue(uint32_t index, float value) override { events.push_back({Set, index, value}); }
    void endGesture(uint32_t index) override { events.push_back({End, index, 0.0f}); }
    void repaint() override { events.push_back({Repaint, 0, 0.0f}); }

    // The writes as (index, value) in order, or an explanation when the events are not a sequence
    // of complete gestures.
    std::vector<std::pair<uint32_t, float>> writes(std::string* problem = nullptr) const
    {
        std::vector<std::pair<uint32_t, float>> out;
        size_t i = 0;
        while (i < events.size()) {
            if (i + 3 >= events.size() || events[i].kind != Begin || events[i + 1].kind != Set ||
                events[i + 2].kind != End || events[i + 3].kind != Repaint || events[i + 1].index != events[i].index ||
                events[i + 2].index != events[i].index) {
                if (problem != nullptr)
                    *problem = "incomplete gesture at event " + std::to_string(i);
                return out;
            }
            out.emplace_back(events[i].index, events[i + 1].value);
            i += 4;
        }
        return out;
    }

    void clear() { events.clear(); }

    std::vector<Event> events;
};

} // namespace kelvane
