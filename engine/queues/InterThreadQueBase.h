#pragma once

#include <cstdint>

// A byte queue between the audio thread and the GUI thread. Counts are int32 like every length
// field of a queue message.
class InterThreadQueBase
{
public:
    virtual ~InterThreadQueBase() = default;

    // Appends count bytes; they stay invisible to the reader until Commit.
    virtual void Write(int32_t count, const void* data) = 0;
    // Removes count bytes; the caller has made sure they are readable.
    virtual void Read(int32_t count, void* data) = 0;
    virtual void Commit() = 0;
    virtual bool IsEmpty() const = 0;
    virtual int32_t Readable() const = 0;
};
