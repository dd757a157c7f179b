#pragma once

#include "engine/IKvShellDsp.h"
#include "engine/queues/my_output_stream.h"

#include <cstdint>
#include <string>

// The shell an engine under benchmark talks to: it answers every call and drops every message, so
// the figures are the engine's own.
class SilentShell : public IKvShellDsp
{
public:
    class Discard : public my_output_stream
    {
    public:
        void Write(const void*, int32_t) override {}
    };
    my_output_stream& DspToGuiStream() override { return discard; }
    void ServiceQueuesOnAudioThread() override {}
    void AddPendingSender(QueClient*, bool) override {}
    void EnableHostTimeInfo() override {}
    std::wstring FindFile(const std::wstring&, const std::wstring&) override { return servedFile; }
    std::wstring DefaultFolder(const std::wstring&) override { return L""; }
    void ProjectStrings(std::wstring&, std::wstring&) override {}
    void RequestFadeOut() override {}

    // The path every file name finds (none by default).
    std::wstring servedFile;

private:
    Discard discard;
};
