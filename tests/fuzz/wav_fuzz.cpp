// Any bytes as a WAV file: the reader either refuses them with a reason or describes data that lies
// inside the bytes, and every sample it describes converts.
#include "core/RiffChunkReader.h"
#include "modules/samples_io/WaveFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryByteSource source(data, size);
    WaveFileInfo info;
    std::wstring message;
    const WaveReadResult result = ReadWaveFile(source, info, message);
    // Only kInvalid has to come with a message; the other results that are not kOk just end the
    // input.
    if (result == WaveReadResult::kInvalid && message.empty())
    {
        std::abort();
    }
    if (result != WaveReadResult::kOk)
    {
        return 0;
    }
    const uint32_t frameBytes = info.BytesPerFrame();
    // The zero test comes first because the remainder further on divides by frameBytes.
    if (frameBytes == 0 || info.dataOffset + info.dataSize > size || info.dataSize % frameBytes != 0 ||
        info.format.channels < 1 || info.format.channels > 2)
    {
        std::abort();
    }
    // Loop points are byte offsets into the data, on frame boundaries, and the end may equal
    // dataSize: with 4-byte frames and 16 bytes of data, 4 to 16 passes and 4 to 18 aborts.
    if (info.hasLoop && (info.loopStart >= info.loopEnd || info.loopEnd > info.dataSize ||
                         info.loopStart % frameBytes != 0 || info.loopEnd % frameBytes != 0))
    {
        std::abort();
    }
    float out[4096];
    const size_t sampleBytes = static_cast<size_t>(WaveSampleBytes(info.sampleType));
    const size_t samples = info.dataSize / sampleBytes;
    // out holds 4096 samples, so 10000 samples convert in runs of 4096, 4096 and 1808.
    for (size_t done = 0; done < samples; done += 4096)
    {
        const size_t count = samples - done < 4096 ? samples - done : 4096;
        ConvertWaveSamples(info.sampleType, data + info.dataOffset + done * sampleBytes, count, out);
    }
    return 0;
}
