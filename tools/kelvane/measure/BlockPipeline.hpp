// One producer and several consumers over the blocks of a file: the producer reads block after
// block into a few slots, every consumer sees every block in order on its own thread, and a slot
// is filled again once all consumers are done with it. Memory: the slots, whatever the file's length.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvanetool {

class BlockPipeline {
public:
    // A consumer gets each block's interleaved stereo frames, their count and the index of the
    // first one in the file. A slot holds `floatsPerFrame` floats for each of its frames: the
    // stereo frames first, then whatever else the producer puts after them for its consumers.
    using Consumer = std::function<void(const float* stereo, uint64_t frames, uint64_t firstFrame)>;

    BlockPipeline(uint64_t blockFrames, size_t slots, std::vector<Consumer> consumers, uint32_t floatsPerFrame = 2)
        : fBlockFrames(blockFrames), fSlots(slots), fConsumers(std::move(consumers))
    {
        for (Slot& s : fSlots)
            s.stereo.resize(blockFrames * floatsPerFrame);
        fInlineFailed.assign(fConsumers.size(), 0);
        // A consumer whose thread cannot be started runs on the producer's thread instead, as
        // does every one after it: slower, but the work is done.
        for (size_t c = 0; c < fConsumers.size(); ++c) {
            try {
                fThreads.emplace_back([this, c] { consume(c); });
            } catch (const std::exception&) {
                break;
            }
        }
    }

    ~BlockPipeline()
    {
        try {
            finish();
        } catch (...) {
            // Only reached while the producer unwinds from its own failure, which is reported instead.
        }
    }

    // The next slot to fill (waits until every consumer is done with it).
    float* acquire()
    {
        Slot& slot = fSlots[fNext % fSlots.size()];
        std::unique_lock<std::mutex> lock(fLock);
        fChanged.wait(lock, [&] { return slot.pending == 0; });
        return slot.stereo.data();
    }

    // Hands the slot from acquire() to the consumers, with `frames` frames in it.
    void publish(uint64_t frames)
    {
        Slot& slot = fSlots[fNext % fSlots.size()];
        for (size_t c = fThreads.size(); c < fConsumers.size() && frames > 0; ++c) {
            if (fInlineFailed[c])
                continue;
            try {
                fConsumers[c](slot.stereo.data(), frames, fFramesPublished);
            } catch (...) {
                fInlineFailed[c] = true;
                std::lock_guard<std::mutex> lock(fLock);
                if (!fFailure)
                    fFailure = std::current_exception();
            }
        }
        {
            std::lock_guard<std::mutex> lock(fLock);
            slot.frames = frames;
            slot.firstFrame = fFramesPublished;
            slot.sequence = fNext;
            slot.pending = fThreads.size();
        }
        fChanged.notify_all();
        fFramesPublished += frames;
        ++fNext;
    }

    // Ends the stream and waits for every consumer to finish; then rethrows the first failure of
    // a consumer, if any (a consumer that failed sees no further block).
    void finish()
    {
        if (!fFinished) {
            fFinished = true;
            acquire();
            publish(0);
            for (std::thread& t : fThreads)
                t.join();
        }
        if (fFailure) {
            std::exception_ptr failure = fFailure;
            fFailure = nullptr;
            std::rethrow_exception(failure);
        }
    }

    uint64_t blockFrames() const { return fBlockFrames; }

private:
    struct Slot {
        std::vector<float> stereo;
        uint64_t frames = 0;
        uint64_t firstFrame = 0;
        uint64_t sequence = ~uint64_t(0);
        size_t pending = 0;
    };

    void consume(size_t consumer)
    {
        bool failed = false;
        for (uint64_t next = 0;; ++next) {
            Slot& slot = fSlots[next % fSlots.size()];
            {
                std::unique_lock<std::mutex> lock(fLock);
                fChanged.wait(lock, [&] { return slot.sequence == next && slot.pending > 0; });
            }
            const bool end = slot.frames == 0;
            if (!end && !failed) {
                try {
                    fConsumers[consumer](slot.stereo.data(), slot.frames, slot.firstFrame);
                } catch (...) {
                    failed = true;
                    std::lock_guard<std::mutex> lock(fLock);
                    if (!fFailure)
                        fFailure = std::current_exception();
                }
            }
            {
                std::lock_guard<std::mutex> lock(fLock);
                slot.pending -= 1;
            }
            fChanged.notify_all();
            if (end)
                return;
        }
    }

    uint64_t fBlockFrames;
    std::vector<Slot> fSlots;
    std::vector<Consumer> fConsumers;
    std::vector<std::thread> fThreads; // the first consumers' threads; the others run inline
    std::vector<char> fInlineFailed; // per consumer: an inline one that failed sees no further block
    std::mutex fLock;
    std::condition_variable fChanged;
    uint64_t fNext = 0;
    uint64_t fFramesPublished = 0;
    bool fFinished = false;
    std::exception_ptr fFailure;
};

} // namespace kelvanetool
