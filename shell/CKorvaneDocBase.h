#pragma once

#include "core/HandleRegistry.h"

#include <cstdint>
#include <string>
#include <vector>

class CArchive;
class CContainer;
class CDocOb;
class IdleClient;
class InterfaceObject;
class Module_Info;
class ModuleRegistry;
class imbedded_file;

// The toolkit maker's web address: the default vendor text and the newer-version message both show it.
inline constexpr const wchar_t* kMakerWebAddress = L"www.korvane.example";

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
    virtual void SendToDsp(int32_t /*handle*/, int32_t /*messageId*/, const std::vector<uint8_t>& /*payload*/) {}
    // The embedded files just read (ownership passes; the list is emptied).
    virtual void ExtractEmbeddedFiles(std::vector<imbedded_file*>& files);
    // A notification a container passes to its document (code 57: a plug's default changed).
    virtual void OnDocumentNotify(int32_t /*code*/, intptr_t /*argument*/) {}
};

// The project document: the root object read from the project archive and the plug-in's identity and
// options stored at the archive's head.
class CKorvaneDocBase
{
public:
    CKorvaneDocBase();
    virtual ~CKorvaneDocBase();
    CKorvaneDocBase(const CKorvaneDocBase&) = delete;
    CKorvaneDocBase& operator=(const CKorvaneDocBase&) = delete;

    virtual int OnNewDocument();
    virtual bool DeleteContents() { return false; }
    virtual void SetModified(bool modified) { m_modified = modified; }
    virtual void UpdateAllViews(void* /*sender*/, intptr_t /*hint*/, void* /*object*/) {}

    // Reads the archive (head, root object, module descriptions) into this document. The plug-in passes
    // no merge target. False when the version is refused; a damaged archive raises the archive's
    // exceptions, after which nothing the load made is left behind.
    bool LoadProjectArchive(CArchive& ar, CContainer*& rootOut, CKorvaneDocBase* mergeTarget);

    // The first child container of root that is not disabled.
    CContainer* GetTopContainer() const;
    bool IsEmpty() const { return m_root == nullptr; }
    CContainer* GetRoot() const { return m_root; }
    void SetTitle(const std::wstring& text);
    const std::wstring& GetTitle() const { return m_title; }
    void SetDocumentOption2(bool value);

    HandleRegistry& Handles() { return m_handles; }
    bool IsModified() const { return m_modified; }
    bool IsLoaded() const { return m_loaded; }
    int32_t GetFileVersionField() const { return m_fileVersion; }
    IDocumentHost* GetHost() const { return m_host; }
    void SetHost(IDocumentHost* host) { m_host = host; }

    bool documentOption1 = false;
    bool documentOption2 = false;
    std::wstring uniqueIdText;
    std::wstring projectText1;
    bool projectFlag1 = false;
    bool monoFlag = false;
    std::wstring projectText2;
    std::wstring projectText3;
    std::wstring productText;
    std::wstring vendorText;
    std::wstring projectText4;
    int32_t pluginFlags = 0;
    int32_t programCount = 64;
    int32_t editorWidth = 0;
    int32_t editorHeight = 0;

protected:
    void DeleteRoot();
    void RetainDescriptionsInUse(ModuleRegistry& registry, CContainer* root);

    CContainer* m_root = nullptr;
    HandleRegistry m_handles;
    std::wstring m_title;
    int32_t m_fileVersion = 120290;
    bool m_loaded = false;
    bool m_modified = false;
    IDocumentHost* m_host = nullptr;
    // Pin descriptions the project stored inside plug chains instead of module descriptions.
    std::vector<InterfaceObject*> m_looseDescriptions;
    // Project descriptions that plugs still use after the load; kept alive as long as the tree.
    std::vector<Module_Info*> m_retainedTypes;
};

// The plug-in's document: reads the project carried in the plug-in file.
class CKorvaneDocVST : public CKorvaneDocBase
{
public:
    explicit CKorvaneDocVST(IDocumentHost* host = nullptr);
    ~CKorvaneDocVST() override;

    bool DeleteContents() override;
    // 1 when a root object was read from the resource "KV1" 165 of the module file, else 0.
    int LoadProjectResource(const std::wstring& modulePath);
    // The same from bytes already in memory (scrambled as stored).
    int LoadProjectBytes(std::vector<uint8_t> stored);
};
