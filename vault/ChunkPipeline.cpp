#include "vault/ChunkPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace quorvel::vaultio::ChunkPipeline {

namespace {

struct State {
    explicit State(quint64 count) : count(count), ready(window(), false) {}

    const quint64 count;
    std::mutex lock;
    std::condition_variable changed;
    quint64 claimed = 0;  // chunks handed to helpers
    quint64 consumed = 0; // chunks the consumer is done with
    std::vector<bool> ready;
    std::exception_ptr failure;
    bool stopped = false;

    void fail(std::exception_ptr error)
    {
        {
            std::lock_guard guard(lock);
            if (!failure) {
                failure = std::move(error);
            }
            stopped = true;
        }
        changed.notify_all();
    }
};

void help(const char* name, State& state, const ProducerFactory& makeProducer)
{
    ::pthread_setname_np(::pthread_self(), name);
    try {
        const Producer produce = makeProducer();
        for (;;) {
            quint64 index = 0;
            {
                std::unique_lock guard(state.lock);
                // A slot is reused only once the consumer is done with the chunk before it.
                state.changed.wait(guard, [&] {
                    return state.stopped || state.claimed >= state.count || state.claimed < state.consumed + window();
                });
                if (state.stopped || state.claimed >= state.count) {
                    return;
                }
                index = state.claimed++;
            }
            produce(index, size_t(index % window()));
            {
                std::lock_guard guard(state.lock);
                state.ready[size_t(index % window())] = true;
            }
            state.changed.notify_all();
        }
    } catch (...) {
        state.fail(std::current_exception());
    }
}

// Stops and joins the helpers in every outcome, a failure to start one included.
struct Helpers {
    State& state;
    std::vector<std::thread> threads;
    ~Helpers()
    {
        {
            std::lock_guard guard(state.lock);
            if (state.consumed < state.count) {
                state.stopped = true;
            }
        }
        state.changed.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
};

} // namespace

int helperCount()
{
    // Two helpers read and seal (or read and open) a chunk in half the time the hasher takes
    // over it, the slowest stage of a write; a write runs two passes at once, and more helpers
    // would only take cores from the stages that set the pace and from other programs.
    return std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, 2);
}

size_t window()
{
    return size_t(2 * helperCount());
}

void run(const char* name, quint64 count, const ProducerFactory& makeProducer, const Consumer& consume)
{
    if (count == 0) {
        return;
    }
    if (count == 1) {
        makeProducer()(0, 0);
        consume(0, 0);
        return;
    }
    State state(count);
    {
        Helpers helpers{state, {}};
        for (int i = 0; i < helperCount() && quint64(i) < count; ++i) {
            helpers.threads.emplace_back(help, name, std::ref(state), std::cref(makeProducer));
        }
        for (quint64 index = 0; index < count; ++index) {
            const size_t slot = size_t(index % window());
            {
                std::unique_lock guard(state.lock);
                state.changed.wait(guard, [&] { return state.stopped || state.ready[slot]; });
                if (state.stopped) {
                    break;
                }
            }
            try {
                consume(index, slot);
            } catch (...) {
                state.fail(std::current_exception());
                break;
            }
            {
                std::lock_guard guard(state.lock);
                state.ready[slot] = false;
                state.consumed = index + 1;
            }
            state.changed.notify_all();
        }
    }
    if (state.failure) {
        std::rethrow_exception(state.failure);
    }
}

} // namespace quorvel::vaultio::ChunkPipeline
