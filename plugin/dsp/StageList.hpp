// How the chain is put together from its stages. The chain is a list of stage types in the order
// of the signal flow (CorrectionChain.hpp); each stage declares, in its own header:
//   - its record: a member the chain holds under the stage's own name (`chain.lowEnd`), since the
//     chain derives from every stage of the list;
//   - `void reset(const ChainSetup&)`: its record started over at a sample rate;
//   - `struct Lanes`: what it hands to later stages within a run (one value per frame), and the
//     memos it keeps through a block, which `void startBlock()` clears;
//   - `using Steps = std::tuple<...>`: its steps, each naming the shared loop it joins (`Loop`).
// Each of these is optional. A step is constructed before its loop from whatever part of the
// chain and of the run it asks for, takes its state into locals, does
// `step(run, f, frame)` for every frame and `store()`s the state after the loop. It may also say
// whether its loop need run at all this run (`active()`: a loop runs when any of its steps is
// active), where its current segment ends (`segmentEnd(run, f)`: the bells redesign at segment
// starts) and, in the input loop, whether it is light enough to share the glides' loop.
//
// A run of frames passes through the shared loops below, in their order; in each loop, frame by
// frame, the steps of the stages that join it, in the order of the list. Stages that do little
// per frame share a loop, so that their short recursions overlap; work that calls the maths
// library has loops of its own. Everything here is resolved at compile time: no virtual call,
// no allocation, and no branch beyond the stages' own.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "ChainRun.hpp"
#include "ControlSmoothing.hpp"

namespace kelvane {

// What a stage's reset reads: the chain's rate and the control row of now (the smoothed
// parameters and the context blend).
struct ChainSetup {
    double sampleRate;
    const float* controls;
};

// The switches act through fades: they take the block's targets, not the smoothed values.
struct BlockSwitches {
    bool before, match, bypass, listen;
};

// What a run's steps read besides the chain and the run.
struct RunContext {
    const float* input[2]; // the run's first input frame, left and right (the same in mono)
    float* output[2];      // the run's first output frame, left and right (the same in mono)
    BlockSwitches on;
    const ControlGlides& glides;
};

// One frame as it passes through a loop's steps: the signal, in both lanes in stereo, in the
// left lane once a mono output has been mixed down.
template <uint32_t channelCount>
struct ChainFrame {
    static constexpr uint32_t channels = channelCount;
    Stereo signal;
};

// The shared loops, in the order every run goes through them. `carries`: whether the frame's
// signal comes from the run's `signal` lane (In) and goes back to it after the frame (Out).
enum class Carries { Nothing, In, InOut };

struct InputLoop {        // inside the controls' glide loop: the input taken and gained
    static constexpr Carries carries = Carries::Nothing;
};
struct DetectLoop {       // the detectors' short recursions on the gained input
    static constexpr Carries carries = Carries::Nothing;
};
struct ReduceLoop {       // reductions from the detected levels (logarithms)
    static constexpr Carries carries = Carries::Nothing;
};
struct GainsLoop {        // gains from the reductions (powers)
    static constexpr Carries carries = Carries::Nothing;
};
struct ToneLoop {         // the signal through the band gains, bells and dynamics gain
    static constexpr Carries carries = Carries::InOut;
};
struct SaturateLoop {     // the signal through curves that call the maths library
    static constexpr Carries carries = Carries::InOut;
};
struct DelayLoop {        // the signal through delay lines
    static constexpr Carries carries = Carries::InOut;
};
struct OutputGainsLoop {  // the output stages' gains and coefficients (powers, exponentials)
    static constexpr Carries carries = Carries::Nothing;
};
struct OutputLoop {       // the signal to the output buffers
    static constexpr Carries carries = Carries::In;
};

// The loops after the controls' glide loop, in their order.
using SharedLoops = std::tuple<DetectLoop, ReduceLoop, GainsLoop, ToneLoop, SaturateLoop, DelayLoop, OutputGainsLoop, OutputLoop>;

namespace stage {

template <class S>
struct NoLanes {}; // one type per stage: the run derives from every stage's lanes

template <class S, class = void>
struct LanesOf {
    using type = NoLanes<S>;
};
template <class S>
struct LanesOf<S, std::void_t<typename S::Lanes>> {
    using type = typename S::Lanes;
};

template <class S, class = void>
struct StepsOf {
    using type = std::tuple<>;
};
template <class S>
struct StepsOf<S, std::void_t<typename S::Steps>> {
    using type = typename S::Steps;
};

template <class Loop, class Step>
using IfInLoop = std::conditional_t<std::is_same<typename Step::Loop, Loop>::value, std::tuple<Step>, std::tuple<>>;

template <class Loop, class Steps>
struct InLoop;
template <class Loop, class... Step>
struct InLoop<Loop, std::tuple<Step...>> {
    using type = decltype(std::tuple_cat(std::declval<IfInLoop<Loop, Step>>()...));
};

// The optional parts of stages and steps.
template <class S, class = void>
struct HasReset : std::false_type {};
template <class S>
struct HasReset<S, std::void_t<decltype(std::declval<S&>().reset(std::declval<const ChainSetup&>()))>>
    : std::true_type {};

template <class L, class = void>
struct HasStartBlock : std::false_type {};
template <class L>
struct HasStartBlock<L, std::void_t<decltype(std::declval<L&>().startBlock())>> : std::true_type {};

template <class Step, class = void>
struct HasActive : std::false_type {};
template <class Step>
struct HasActive<Step, std::void_t<decltype(std::declval<const Step&>().active())>> : std::true_type {};

template <class Step, class Run, class = void>
struct HasSegments : std::false_type {};
template <class Step, class Run>
struct HasSegments<Step, Run, std::void_t<decltype(std::declval<Step&>().segmentEnd(std::declval<const Run&>(), 0u))>>
    : std::true_type {};

template <class Step, class = void>
struct HasSharesGlideLoop : std::false_type {};
template <class Step>
struct HasSharesGlideLoop<Step, std::void_t<decltype(std::declval<const Step&>().sharesGlideLoop())>>
    : std::true_type {};

// A step that has no say in whether its loop runs wants it to run.
template <class Step>
bool active(const Step& step)
{
    if constexpr (HasActive<Step>::value)
        return step.active();
    else
        return true;
}

// Where the current design or segment of a step ends: the end of the run unless it says sooner.
template <class Step, class Run>
uint32_t segmentEnd(Step& step, const Run& run, uint32_t f)
{
    if constexpr (HasSegments<Step, Run>::value)
        return step.segmentEnd(run, f);
    else
        return run.frames;
}

// Where a step's loop comes among the shared loops when the step works on the signal, or -1.
template <class Step, class... Shared>
constexpr int signalLoopPosition(std::tuple<Shared...>*)
{
    using Joined = typename Step::Loop;
    if (Joined::carries == Carries::Nothing)
        return -1;
    int position = -1, i = 0;
    ((std::is_same<Joined, Shared>::value ? (position = i, ++i) : ++i), ...);
    return position;
}

// The first and the last of a stage's signal loops (a large first and -1 last when it has none).
template <class... Step>
constexpr int firstSignalLoop(std::tuple<Step...>*)
{
    int first = 1 << 30;
    ((first = std::min(first, signalLoopPosition<Step>(static_cast<SharedLoops*>(nullptr)) < 0
                                  ? first
                                  : signalLoopPosition<Step>(static_cast<SharedLoops*>(nullptr)))),
     ...);
    return first;
}

template <class... Step>
constexpr int lastSignalLoop(std::tuple<Step...>*)
{
    int last = -1;
    ((last = std::max(last, signalLoopPosition<Step>(static_cast<SharedLoops*>(nullptr)))), ...);
    return last;
}

// Whether the signal meets the stages in the order of the list: no stage works on it in a loop
// that runs before the loops of the stages listed ahead of it.
template <class... Stages>
constexpr bool signalInListOrder()
{
    bool inOrder = true;
    int reached = -1;
    ((inOrder = inOrder && firstSignalLoop(static_cast<typename StepsOf<Stages>::type*>(nullptr)) >= reached,
      reached = std::max(reached, lastSignalLoop(static_cast<typename StepsOf<Stages>::type*>(nullptr)))),
     ...);
    return inOrder;
}

template <class Step>
bool sharesGlideLoop(const Step& step)
{
    if constexpr (HasSharesGlideLoop<Step>::value)
        return step.sharesGlideLoop();
    else
        return true;
}

} // namespace stage

template <class... Stages>
struct StageList : Stages... {
    static_assert(stage::signalInListOrder<Stages...>(),
                  "a stage works on the signal in a loop that runs before those of stages listed ahead of it");

    // Everything the stages hand on within a run, side by side.
    struct Lanes : stage::LanesOf<Stages>::type... {};

    template <class Loop>
    using StepsIn = decltype(std::tuple_cat(std::declval<typename stage::InLoop<Loop, typename stage::StepsOf<Stages>::type>::type>()...));

    // Every stage's record started over, in the order of the list.
    template <class Chain>
    static void reset(Chain& chain, const ChainSetup& setup)
    {
        (resetStage<Stages>(chain, setup), ...);
    }

    // The memos of every stage cleared at the start of a block.
    template <class Run>
    static void startBlock(Run& run)
    {
        (startBlockOf<typename stage::LanesOf<Stages>::type>(run), ...);
    }

    // One run of frames through every stage: the controls glide, with the input taken in the same
    // loop, then the shared loops in their order.
    template <uint32_t channels, class Chain, class Run>
    static void process(Chain& chain, Run& run, const RunContext& context, ControlGlides& glides)
    {
        runGlideLoop<InputLoop>(chain, run, context, glides);
        finishControlGlides(chain.controls, glides, run);
        runLoops<channels>(chain, run, context, static_cast<SharedLoops*>(nullptr));
    }

private:
    template <uint32_t channels, class Chain, class Run, class... Loop>
    static void runLoops(Chain& chain, Run& run, const RunContext& context, std::tuple<Loop...>*)
    {
        (runLoop<Loop, channels>(chain, run, context), ...);
    }

    // One loop over the run: the steps that join it, frame by frame.
    template <class Loop, uint32_t channels, class Chain, class Run>
    static void runLoop(Chain& chain, Run& run, const RunContext& context)
    {
        runSteps<Loop, channels>(chain, run, context, static_cast<StepsIn<Loop>*>(nullptr));
    }

    template <class Loop, uint32_t channels, class Chain, class Run, class... Step>
    static void runSteps(Chain& chain, Run& run, const RunContext& context, std::tuple<Step...>*)
    {
        if constexpr (sizeof...(Step) > 0) {
            std::tuple<Step...> steps(Step(chain, run, context)...);
            const bool active = std::apply([](const auto&... s) { return (stage::active(s) || ...); }, steps);
            if (!active)
                return;
            if constexpr ((stage::HasSegments<Step, Run>::value || ...)) {
                for (uint32_t f = 0; f < run.frames;) {
                    const uint32_t end =
                        std::apply([&](auto&... s) { return std::min({run.frames, stage::segmentEnd(s, run, f)...}); }, steps);
                    for (; f < end; ++f)
                        stepFrame<Loop, channels>(steps, run, f);
                }
            } else {
                for (uint32_t f = 0; f < run.frames; ++f)
                    stepFrame<Loop, channels>(steps, run, f);
            }
            std::apply([](auto&... s) { (s.store(), ...); }, steps);
        }
    }

    // The loop of the controls' glides, with the steps that join it: inside it while they are
    // light, after it on their own otherwise.
    template <class Loop, class Chain, class Run>
    static void runGlideLoop(Chain& chain, Run& run, const RunContext& context, ControlGlides& glides)
    {
        runGlideSteps<Loop>(chain, run, context, glides, static_cast<StepsIn<Loop>*>(nullptr));
    }

    template <class Loop, class Chain, class Run, class... Step>
    static void runGlideSteps(Chain& chain, Run& run, const RunContext& context, ControlGlides& glides,
                              std::tuple<Step...>*)
    {
        std::tuple<Step...> steps(Step(chain, run, context)...);
        const bool shared = std::apply([](const auto&... s) { return (stage::sharesGlideLoop(s) && ...); }, steps);
        if (shared) {
            glideControls(glides, run, [&](uint32_t f) { stepFrame<Loop, 2>(steps, run, f); });
        } else {
            glideControls(glides, run, [](uint32_t) {});
            for (uint32_t f = 0; f < run.frames; ++f)
                stepFrame<Loop, 2>(steps, run, f);
        }
        std::apply([](auto&... s) { (s.store(), ...); }, steps);
    }

    template <class S, class Chain>
    static void resetStage(Chain& chain, const ChainSetup& setup)
    {
        if constexpr (stage::HasReset<S>::value)
            static_cast<S&>(chain).reset(setup);
    }

    template <class L, class Run>
    static void startBlockOf(Run& run)
    {
        if constexpr (stage::HasStartBlock<L>::value)
            static_cast<L&>(run).startBlock();
    }

    template <class Loop, uint32_t channels, class Steps, class Run>
    static void stepFrame(Steps& steps, Run& run, uint32_t f)
    {
        ChainFrame<channels> frame;
        if constexpr (Loop::carries != Carries::Nothing)
            frame.signal = run.signal[f];
        std::apply([&](auto&... s) { (s.step(run, f, frame), ...); }, steps);
        if constexpr (Loop::carries == Carries::InOut)
            run.signal[f] = frame.signal;
    }
};

} // namespace kelvane
