#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Raised while the DSP graph is built; the shell reports it and drops the engine.
class KvException
{
public:
    static constexpr int32_t kFeedbackPath = 1;
    static constexpr int32_t kSeveralNoteSources = 2;

    KvException(int32_t code, int32_t value1, int32_t value2, std::wstring text,
                std::vector<int32_t> handles = {});
    virtual ~KvException() = default;

    KvException(const KvException&) = default;
    KvException& operator=(const KvException&) = default;

    int32_t code;
    int32_t value1;
    int32_t value2;
    std::wstring text;            // feedback path: module names joined by "->"
    std::vector<int32_t> handles; // feedback path: from the last module back to the first
};
