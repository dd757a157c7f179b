#pragma once

#include <cstdint>
#include <string>

class CFile;
class IdleClient;
class QueClient;
class my_output_stream;

// The engine's view of the application shell.
class IKvShellDsp
{
public:
    virtual ~IKvShellDsp() = default;

    // The DSP-to-GUI queue as a stream; every write is visible to the GUI at once.
    virtual my_output_stream& DspToGuiStream() = 0;
    // Audio thread: reads and dispatches the GUI-to-DSP queue into the engine, then flushes the
    // DSP-to-GUI queue.
    virtual void ServiceQueuesOnAudioThread() = 0;
    // A sender waiting for room in the DSP-to-GUI queue.
    virtual void AddPendingSender(QueClient* sender, bool immediate) = 0;
    // The plug-in asks the host for time information every block from now on.
    virtual void EnableHostTimeInfo() = 0;
    // The path of a file by name and kind (an extension such as "wav").
    virtual std::wstring FindFile(const std::wstring& name, const std::wstring& kind) = 0;
    virtual std::wstring DefaultFolder(const std::wstring& kind) = 0;
    // A file the project carries in memory whose name is the last component of name (in any case),
    // opened for reading. Callable from any thread while the project is loaded.
    virtual bool OpenEmbeddedFile(CFile& /*file*/, const std::wstring& /*name*/) { return false; }
    virtual void ProjectStrings(std::wstring& vendor, std::wstring& second) = 0;
    // Fades the output out, then the engine sends "fade" and the shell restarts it.
    virtual void RequestFadeOut() = 0;
    // Work a DSP object hands to the GUI thread (file writing): the client's OnIdle runs on the GUI
    // timer while it answers true. Callable from any thread; a shell without a GUI timer ignores it.
    virtual void AddIdleClient(IdleClient* /*client*/) {}
    // GUI thread: the client is about to be destroyed.
    virtual void RemoveIdleClient(IdleClient* /*client*/) {}
};
