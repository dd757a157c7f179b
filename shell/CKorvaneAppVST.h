#pragma once

#include "modules/host_io/IVstIoOwner.h"
#include "shell/CKorvaneAppBase.h"

#include <memory>
#include <string>

class KvVst;

// The application shell in its plug-in form: lives inside the plug-in object, loads the project from
// the plug-in file and inserts the host IO modules beside the project's top container.
class CKorvaneAppVST : public CKorvaneAppBase, public IVstIoOwnerSource
{
public:
    CKorvaneAppVST();
    ~CKorvaneAppVST() override;

    // Base start-up, the main thread's id, the project from the module file, then the catalogue's
    // scan is done. 0 on failure.
    int InitInstance() override;
    bool PrepareEngine() override;
    bool ReadyToStopEngine() override;
    CKorvaneDocBase* GetDocument() const override { return document.get(); }
    CKorvaneDocVST* Document() const { return document.get(); }
    IKvPluginDsp* PluginForEngine() override;
    void StopDspWithFade() override;
    void RestartDsp() override;
    void RestartAfterFade() override;
    void RestartWithFade() override;
    void FollowHost() override;
    void EnableHostTimeInfo() override;
    void ProjectStrings(std::wstring& vendor, std::wstring& second) override;

    // IVstIoOwnerSource
    IVstIoOwner* GetVstIoOwner() override;

    bool OpenProject(const std::wstring& modulePath);
    void DeleteDocument();
    // Stops the engine with its top container closed; nothing when the root has no DSP container.
    void StopDspClosing();
    void StopDspIfRunning();
    void SetEngineInactive();
    // "VST Output" and "VST Input" beside the top container in the root, wired to its audio and MIDI
    // plugs.
    void AddVstIoModules();

    KvVst* plugin = nullptr;

protected:
    std::wstring PluginFilePath() const override;

private:
    std::unique_ptr<CKorvaneDocVST> document;
    std::wstring modulePath;
};
