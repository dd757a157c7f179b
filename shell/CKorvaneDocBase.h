#pragma once

#include "core/HandleRegistry.h"
#include "document/IKvDocument.h"
#include "document/ProjectHead.h"
#include "shell/PluginFacts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CArchive;
class CContainer;
class CDocOb;
class DocumentLoadTracker;
class IdleClient;
class InterfaceObject;
class Module_Info;

// The project document: the root object read from the project archive and the plug-in's identity and
// options stored at the archive's head (read by the project reader).
class CKorvaneDocBase : public IKvDocument
{
public:
    CKorvaneDocBase();
    ~CKorvaneDocBase() override;
    CKorvaneDocBase(const CKorvaneDocBase&) = delete;
    CKorvaneDocBase& operator=(const CKorvaneDocBase&) = delete;

    virtual int OnNewDocument();
    virtual bool DeleteContents() { return false; }
    void SetModified(bool modified) override { m_modified = modified; }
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
    const std::wstring& GetTitle() const { return m_head.title; }
    void SetDocumentOption2(bool value);

    // What the archive's head said (a new document: the defaults).
    const ProjectHead& Head() const { return m_head; }
    ProjectHead& Head() { return m_head; }

    HandleRegistry& Handles() override { return m_handles; }
    bool IsModified() const { return m_modified; }
    bool IsLoaded() const override { return m_loaded; }
    IDocumentHost* GetHost() const override { return m_host; }
    int32_t GetPluginUniqueId() const override { return PluginUniqueIdFromText(m_head.uniqueIdText); }
    int32_t GetProgramCount() const override { return m_head.programCount; }
    void SetHost(IDocumentHost* host) { m_host = host; }

protected:
    void DeleteRoot();
    // Shows why a version was refused.
    static void ReportRefusedVersion(bool newer, int32_t version);

    CContainer* m_root = nullptr;
    HandleRegistry m_handles;
    ProjectHead m_head;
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
