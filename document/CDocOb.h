#pragma once

#include "catalogue/DocGeometry.h"
#include "core/UniqueSnowflake.h"
#include "document/DocumentLoadTracker.h"
#include "engine/queues/IdleClient.h"
#include "gui/Notifier.h"
#include "gui/has_features.h"
#include "platform/mfc/CObject.h"

#include <cstdint>
#include <string>

class CContainer;
class CVisualOb;
class IKvDocument;
class IPatchManager;
class Module_Info;
class my_input_stream;

// A document object that messages from the audio side reach by handle.
class ui_msg_target : public UniqueSnowflake
{
public:
    virtual void OnMessage(int32_t /*messageId*/, my_input_stream& /*stream*/) {}
};

// Base of every object of the patch document: modules, containers and wires. GUI thread only.
class CDocOb : public CObject,
               public Notifier,
               public has_features,
               public ui_msg_target,
               public IdleClient,
               public LoadTracked
{
    DECLARE_SERIAL(CDocOb, CObject, 1)

public:
    CDocOb();
    explicit CDocOb(Module_Info* moduleType);
    ~CDocOb() override;

    // Load only: from version 110001 a module-type reference and the handle.
    void Serialize(CArchive& ar) override;
    // Enters the object under its handle; a handle held by another object is replaced by a new one.
    virtual void RegisterHandles(IKvDocument* mergeTarget);
    // Not loaded from a file: the object takes a fresh handle and registers it.
    virtual void Initialise(bool loadedFromFile);
    virtual IKvDocument* GetDocument() const;
    virtual void OnMenuCommand(int32_t /*commandId*/) {}
    virtual DocRect GetViewWindowRect(int32_t /*view*/) const { return {}; }
    // The top-level view of the object's window: its panel objects built into the view object.
    virtual void BuildView(CVisualOb* /*viewObject*/) {}
    // Adds the object's panel objects for the group's view (128 panel, 256 structure).
    virtual void BuildPanelObjects(CVisualOb* /*group*/, intptr_t /*argument*/) {}
    // Removes the object from its parent, marks the document modified, destroys the object and erases
    // its handle from the document's registry.
    virtual void Delete();
    virtual void OpenStructureWindow() {}
    virtual void SetParent(CContainer* parent) { m_parent = parent; }
    virtual void AttachToParent(CContainer* parent) { SetParent(parent); }
    virtual DocRect GetRect(int32_t /*view*/) const { return {}; }
    virtual void SetRect(int32_t /*view*/, const DocRect& /*rect*/) {}
    virtual void OffsetRect(int32_t /*view*/, int32_t /*dx*/, int32_t /*dy*/) {}
    virtual std::wstring GetTitle() const { return {}; }
    virtual void SetTitle(const std::wstring& /*text*/) {}
    virtual void SelectAllExcept(bool /*selected*/, CDocOb* /*except*/) {}
    virtual void Select(bool selected, bool exclusive);
    // Moves the rectangle of that view so that its top-left corner is at (x, y).
    void MoveTo(int32_t view, int32_t x, int32_t y);
    // A click: with Ctrl a selected object is deselected; otherwise it is selected, exclusively when
    // neither Shift nor Ctrl is held and it was not selected.
    void SelectByClick(bool shift, bool ctrl);
    virtual uint32_t GetModuleFlags() const;
    virtual DocPoint GetScrollPosition(int32_t /*view*/) const { return {}; }
    // Re-points the module type to the catalogue's description of the same id.
    virtual void ResolveModuleInfo(bool newer);
    virtual IPatchManager* GetPatchManager() const;
    // The module id an object without a stored type takes (records older than 110001); empty when its
    // class implies none.
    virtual std::wstring ImpliedModuleId() const { return {}; }

    Module_Info* GetModuleType() const { return m_moduleType; }
    // Counts the reference on the description, so a project's description stays alive while used.
    void SetModuleType(Module_Info* moduleType);
    CContainer* GetParent() const { return m_parent; }
    bool IsSelected() const { return m_selected; }

    void SetDocumentModified();
    void RequestIdle();
    void CancelIdle();
    bool IsDspRunning() const;
    // Only while the engine runs: one message with an int32 payload, addressed to this object's handle.
    void SendIntToDsp(int32_t messageId, int32_t value);

    // The container whose child list holds (owns) the object; set by the container.
    bool IsAdopted() const override { return m_holder != nullptr || m_ownedByDocument; }
    // The document's root object belongs to the document itself.
    void SetOwnedByDocument(bool owned) { m_ownedByDocument = owned; }
    CContainer* GetHolder() const { return m_holder; }
    void SetHolder(CContainer* holder) { m_holder = holder; }

protected:
    bool m_selected = false;
    Module_Info* m_moduleType = nullptr;
    CContainer* m_parent = nullptr;
    CContainer* m_holder = nullptr;
    bool m_ownedByDocument = false;
};
