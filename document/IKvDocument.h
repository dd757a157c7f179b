#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CFile;
class FileDialogOwner;
class CUG_with_patches;
class HandleRegistry;
class IGuiHost;
class IdleClient;
class imbedded_file;

// What the document needs of the application that owns it (the shell's application object implements
// it; tests use a small double).
class IDocumentHost
{
public:
    virtual ~IDocumentHost() = default;
    virtual bool IsDspRunning() const { return false; }
    // Adds the client to the idle list; it is called once at once and kept only while it answers true.
    virtual void AddIdleClient(IdleClient* /*client*/) {}
    virtual void RemoveIdleClient(IdleClient* /*client*/) {}
    // One GUI-to-DSP message with an int32 payload; only called while the engine runs.
    virtual void SendIntToDsp(int32_t handle, int32_t messageId, int32_t value);
    // One GUI-to-DSP message with the given payload; only called while the engine runs.
    virtual void SendToDsp(int32_t /*handle*/, int32_t /*messageId*/, const std::vector<uint8_t>& /*payload*/)
    {
    }
    // The embedded files just read, before the rest of the project: the host takes those it keeps out of
    // the list; what is left stays the caller's, deleted once the archive is read (it may still refer to
    // them).
    virtual void ExtractEmbeddedFiles(std::vector<imbedded_file*>& /*files*/) {}
    // A notification a container passes to its document (code 57: a plug's default changed).
    virtual void OnDocumentNotify(int32_t /*code*/, intptr_t /*argument*/) {}
    // The application's file dialog: true with the chosen path, false when cancelled or when there is
    // no dialog. path holds the offered name on entry.
    virtual bool ShowFileDialog(bool /*forReading*/, const std::wstring& /*extension*/,
                                std::wstring& /*path*/)
    {
        return false;
    }
    // The same dialog without waiting for the user: answers at once, and onChosen runs later on the GUI
    // side with the path ShowFileDialog would give, once the user confirms. The dialog ends when its owner
    // goes, so the answer never reaches an object that is gone.
    virtual void BeginFileDialog(bool forReading, const std::wstring& extension, const std::wstring& path,
                                 FileDialogOwner& /*owner*/,
                                 std::function<void(const std::wstring&)> onChosen)
    {
        std::wstring chosen = path;
        if (ShowFileDialog(forReading, extension, chosen))
        {
            onChosen(chosen);
        }
    }
    // Ends every dialog begun and not yet answered (the editor closes).
    virtual void EndFileDialogs() {}
    // A chosen or given file name resolved against the default folder and extension of its kind.
    virtual std::wstring ResolveFilePath(const std::wstring& path, const std::wstring& /*extension*/)
    {
        return path;
    }
    // Opens a data file by name: the file on disk (a relative name in the default folder of its kind),
    // else the project's embedded file of that name. Null when neither exists; the caller deletes it.
    virtual CFile* OpenDataFile(const std::wstring& /*name*/, const std::wstring& /*kind*/,
                                unsigned /*openMode*/)
    {
        return nullptr;
    }
    // The patch-copy dialog for a module with programs; nothing while no panel layer provides it.
    virtual void OpenPatchCopyDialog(CUG_with_patches* /*module*/) {}
    // The assign-controller dialog for a parameter of that host; nothing while no panel layer provides it.
    virtual void OpenAssignControllerDialog(IGuiHost* /*host*/, int32_t /*parameterHandle*/) {}
};

// What document objects and the preset manager ask of the document that holds them (the shell's
// project document implements it).
class IKvDocument
{
public:
    virtual ~IKvDocument() = default;
    virtual HandleRegistry& Handles() = 0;
    virtual void SetModified(bool modified) = 0;
    // True once a project was read or a new one made.
    virtual bool IsLoaded() const = 0;
    virtual IDocumentHost* GetHost() const = 0;
    // The plug-in's VST id, formed from the id text the project stores.
    virtual int32_t GetPluginUniqueId() const = 0;
    // The program count the project stores.
    virtual int32_t GetProgramCount() const = 0;
};
