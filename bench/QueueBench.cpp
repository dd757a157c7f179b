#include "engine/queues/interThreadQue.h"
#include "engine/queues/my_msg_que_output_stream.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
class CountingUser : public interThreadQueUser
{
public:
    void OnQueMessage(int32_t, int32_t, my_input_stream& stream) override
    {
        sum += stream.ReadInt32();
        ++count;
    }
    int64_t sum = 0;
    int64_t count = 0;
};
} // namespace

// Small messages (a parameter value: 4-byte payload) written whole and read back in batches,
// the way the GUI-to-DSP queue carries them.
static void BM_QueueSmallMessagesWholeWrites(benchmark::State& state)
{
    interThreadQue queue(32768);
    CountingUser user;
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        for (int i = 0; i < batch; ++i)
        {
            my_msg_que_output_stream stream(queue, 1000 + i, 0x73657470);
            stream.WriteInt32(4);
            stream.WriteInt32(i);
            stream.Send();
        }
        queue.ReadAndDispatch(user);
    }
    benchmark::DoNotOptimize(user.sum);
    state.SetItemsProcessed(user.count);
}
BENCHMARK(BM_QueueSmallMessagesWholeWrites)->Arg(16)->Arg(256);

// The same through the stream face, which publishes every field, as the engine writes.
static void BM_QueueSmallMessagesFieldWrites(benchmark::State& state)
{
    interThreadQue queue(10000);
    CountingUser user;
    my_output_stream& stream = queue;
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        for (int i = 0; i < batch; ++i)
        {
            stream.WriteInt32(1000 + i);
            stream.WriteInt32(0x70706300);
            stream.WriteInt32(4);
            stream.WriteInt32(i);
        }
        queue.ReadAndDispatch(user);
    }
    benchmark::DoNotOptimize(user.sum);
    state.SetItemsProcessed(user.count);
}
BENCHMARK(BM_QueueSmallMessagesFieldWrites)->Arg(16)->Arg(256);
