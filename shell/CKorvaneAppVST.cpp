/*
 * Runs the plug-in's start-up, its engine stops and restarts, and the wiring of the host's audio
 * and MIDI ports. InitInstance loads the project document from the module file, and the stop and
 * wiring code then starts from that document's root container. Each way of stopping ends in
 * StopDspClosing, and restarts go on to the plug-in's resume. The plugin pointer is not owned here
 * and may be null, so it is tested before each call through it.
 */
#include "shell/CKorvaneAppVST.h"

#include "catalogue/IPlug.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "engine/KvAudioMaster.h"
#include "engine/ug_container.h"
#include "platform/win32/ModulePath.h"
#include "platform/win32/Threads.h"
#include "shell/KvVst.h"

#include <vector>

CKorvaneAppVST::CKorvaneAppVST() = default;

CKorvaneAppVST::~CKorvaneAppVST()
{
    // No tick may run while the document goes; its objects may still hold idle registrations with
    // this shell, which no tick then calls.
    TimerService::Instance().Remove(this);
    // Reset here rather than left to member destruction, so the document goes while this object's
    // overrides still work; GetDocument already returns null meanwhile.
    document.reset();
}

std::wstring CKorvaneAppVST::PluginFilePath() const
{
    return modulePath.empty() ? GetModuleFilePath() : modulePath;
}

int CKorvaneAppVST::InitInstance()
{
    if (CKorvaneAppBase::InitInstance() != 1)
    {
        return 0;
    }
    MarkGuiThreadHere();
    modulePath = GetModuleFilePath();
    if (modulePath.empty())
    {
        return 0;
    }
    const bool loaded = OpenProject(modulePath);
    ModuleRegistry::Instance().SetModuleScanDone();
    return loaded ? 1 : 0;
}

bool CKorvaneAppVST::OpenProject(const std::wstring& path)
{
    // The old document goes before the new one is built; assigning alone would let both exist for
    // a moment. If loading fails, the new document stays in place and only the result tells.
    DeleteDocument();
    document = std::make_unique<CKorvaneDocVST>(this);
    return document->LoadProjectResource(path) == 1;
}

void CKorvaneAppVST::DeleteDocument()
{
    document.reset();
}

bool CKorvaneAppVST::PrepareEngine()
{
    if (engine && plugin)
    {
        engine->SetBlockSizeFromHost(plugin->getBlockSize());
    }
    return true;
}

bool CKorvaneAppVST::ReadyToStopEngine()
{
    return plugin == nullptr || plugin->WaitForAudioCallEnd();
}

IKvPluginDsp* CKorvaneAppVST::PluginForEngine()
{
    return plugin;
}

IVstIoOwner* CKorvaneAppVST::GetVstIoOwner()
{
    return plugin;
}

void CKorvaneAppVST::EnableHostTimeInfo()
{
    if (plugin)
    {
        plugin->EnableTimeInfo();
    }
}

void CKorvaneAppVST::ProjectStrings(std::wstring& vendor, std::wstring& second)
{
    if (document)
    {
        vendor = document->Head().vendorText;
        second = document->Head().projectText3;
    }
}

void CKorvaneAppVST::StopDspClosing()
{
    if (document == nullptr || document->GetRoot() == nullptr)
    {
        return;
    }
    // The cast gives null both for a missing DSP object and for one of another type.
    // ReadyToStopEngine, which may wait, is asked only once there is a container to close; if it
    // says no, the engine is left as it was.
    auto* top = dynamic_cast<ug_container*>(document->GetRoot()->GetDspObject());
    if (top == nullptr || !ReadyToStopEngine())
    {
        return;
    }
    top->Close();
    StopDsp();
}

void CKorvaneAppVST::StopDspIfRunning()
{
    if (IsDspActive())
    {
        StopDspClosing();
    }
}

void CKorvaneAppVST::SetEngineInactive()
{
    if (engine)
    {
        engine->SetActive(false);
    }
}

void CKorvaneAppVST::StopDspWithFade()
{
    if (engine)
    {
        engine->RequestFadeOut();
    }
    if (plugin)
    {
        plugin->WaitForFadeout();
    }
    StopDspClosing();
}

void CKorvaneAppVST::RestartDsp()
{
    if (plugin)
    {
        plugin->resume();
    }
}

void CKorvaneAppVST::RestartAfterFade()
{
    // No fade is requested here: the caller comes once the output has already faded, unlike
    // RestartWithFade.
    StopDspClosing();
    RestartDsp();
}

void CKorvaneAppVST::RestartWithFade()
{
    StopDspWithFade();
    RestartDsp();
}

void CKorvaneAppVST::AddVstIoModules()
{
    if (document == nullptr)
    {
        return;
    }
    CContainer* root = document->GetRoot();
    CContainer* top = document->GetTopContainer();
    if (root == nullptr || top == nullptr)
    {
        return;
    }
    ModuleRegistry& registry = ModuleRegistry::Instance();
    CUG* output = registry.CreateDocumentObject(L"VST Output");
    CUG* input = registry.CreateDocumentObject(L"VST Input");
    for (CUG* module : {output, input})
    {
        if (module)
        {
            module->SetParent(root);
            module->Initialise(false);
            root->AddChild(module);
        }
    }

    CContainer* wiring = top->GetParent() ? top->GetParent() : root;
    // A copy, because wiring a spare plug makes it duplicate itself and the container's own list
    // could grow during the loop.
    const std::vector<IPlug*> plugs = top->GetPlugs();
    for (IPlug* plug : plugs)
    {
        if (plug->IsSpareDuplicate())
        {
            continue;
        }
        const int32_t datatype = plug->GetDatatype();
        const bool isOutput = plug->GetDirection() == 1;
        IPlug* other = nullptr;
        if (datatype == DT_AUDIO)
        {
            // Taking the last plug gives each audio channel its own: with one plug, index 0 is
            // wired, its duplicate appears, and the next channel takes index 1.
            CUG* module = isOutput ? output : input;
            // The last plug is the spare that duplicates itself once wired.
            other = (module && module->GetPlugCount() > 0) ? module->GetPlug(module->GetPlugCount() - 1)
                                                           : nullptr;
        }
        else if (datatype == DT_MIDI)
        {
            // MIDI plugs are found by name instead, so several of them share one plug. Other
            // datatypes leave other null and stay unwired.
            other = isOutput ? (output ? output->FindPlugByName(L"MIDI In") : nullptr)
                             : (input ? input->FindPlugByName(L"MIDI Out") : nullptr);
        }
        if (other)
        {
            // CreateLine takes the source first, so the order follows the plug's direction.
            if (isOutput)
            {
                wiring->CreateLine(plug, other);
            }
            else
            {
                wiring->CreateLine(other, plug);
            }
        }
    }
}

void CKorvaneAppVST::FollowHost()
{
    if (plugin != nullptr)
    {
        plugin->FollowHostOnGui();
        // A one-step edit's gesture ends on time also when the host calls nothing.
        plugin->OnGuiTick();
    }
}
