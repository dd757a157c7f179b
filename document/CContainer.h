#pragma once

#include "catalogue/PinTable.h"
#include "document/CUG_with_patches.h"
#include "gui/PanelChildSource.h"
#include "gui/SkinSource.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CLine2;
class IKvDocument;
class IPlug;
class ug_container;
struct ModuleDescription;

// A document module holding other modules: the root of the patch and every sub-patch. Owns its
// children (modules at the front of the list, wires at the back), its preset manager when it has one,
// and the rectangles and scroll positions of its two views.
class LoadTracked;

// Visited by CContainer::VisitAll: every document object of a container's tree, the container first.
class DocObVisitor
{
public:
    virtual ~DocObVisitor() = default;
    virtual void Visit(CDocOb* object) = 0;
};

class CContainer : public CUG_with_patches, public IPanelSkinSource, public IPanelChildSource
{
    DECLARE_SERIAL(CContainer, CUG, 95 | VERSIONABLE_SCHEMA)

public:
    // The pins the container's panel group publishes: the GUI side of the "Container" type.
    static constexpr int32_t kGuiPinCount = 4;
    static const LibraryPin kGuiPins[kGuiPinCount];
    // Deepest nesting of containers a project may store, the root counted.
    static constexpr int32_t kMaxNesting = 100;
    // The DSP half of the "Container" type, registered after the panel group's GUI half.
    static const ModuleDescription kDescription;

    CContainer();
    explicit CContainer(Module_Info* moduleType);
    ~CContainer() override;

    void Serialize(CArchive& ar) override;
    void RegisterHandles(IKvDocument* mergeTarget) override;
    void Initialise(bool loadedFromFile) override;
    IKvDocument* GetDocument() const override;
    DocRect GetViewWindowRect(int32_t view) const override;
    void AttachToParent(CContainer* parent) override;
    // A load's objects that nothing in this tree holds (a module read only as a patch parameter's
    // owner) are deleted with the load: first their parameters leave every preset manager of the tree,
    // which would otherwise keep pointing at them.
    void ForgetParametersOfOutsiders(const std::vector<LoadTracked*>& loaded);
    DocRect GetRect(int32_t view) const override;
    void SetRect(int32_t view, const DocRect& rect) override;
    void OffsetRect(int32_t view, int32_t dx, int32_t dy) override;
    void SelectAllExcept(bool selected, CDocOb* except) override;
    DocPoint GetScrollPosition(int32_t view) const override;
    // The view of the container's window: a CMyView (inside a scrolling frame unless the view object
    // has flag 0x100000) holding the panel objects of every child.
    void BuildView(CVisualOb* viewObject) override;
    // On the panel only while its "Controls on Parent" plugs ask for it.
    void BuildPanelObjects(CVisualOb* group, intptr_t argument) override;
    void BuildPanelContents(CVisualOb* panelObject, intptr_t argument) override;
    void ResolveModuleInfo(bool newer) override;
    IPatchManager* GetPatchManager() const override;
    std::wstring ImpliedModuleId() const override { return L"Container"; }
    void ForgetDspObject() override;
    void UpdateDspStatusText() override;
    void NotifyProgramsChanged() override;
    void CopyPrograms(int32_t first, int32_t last) override;
    int32_t GetUniqueId() override;
    int32_t GetCurrentProgram() override;
    void SetCurrentProgram(int32_t program) override;
    void SetProgramName(const std::wstring& text) override;
    std::wstring GetProgramName() override;
    std::wstring GetProgramNameIndexed(int32_t index) override;
    int32_t GetChunk(const uint8_t** data, bool program) override;
    int32_t SetChunk(const uint8_t* data, int32_t size, bool program) override;

    // DSP graph: the container's DSP container with everything below it built in (or flattened into
    // the given container when it expands inline); FinishDspGraph links, sorts and clones the voices.
    ug_base* CreateDspObject(IKvAudioMaster* engine) override;
    void BuildDspGraph(ug_container* dspContainer, ug_container* patchHostContainer, IKvAudioMaster* engine);
    void FinishDspGraph();
    bool ExpandsInline() const;
    CUG* FindChildWithFlag0x20() const;

    // Children.
    void InsertChild(CDocOb* child);
    void AddChild(CDocOb* child);
    CLine2* CreateLine(IPlug* from, IPlug* to);
    // Tells the child's watchers code 8, unlinks it (the child is not deleted) and tells the container's
    // watchers code 18 with it.
    void RemoveChild(CDocOb* child);
    // A child's panel objects for a view that follows the container; none for a type flagged 0x4000.
    void BuildChildPanelObjects(intptr_t child, CVisualOb* view) override;
    void OfferChildRect(intptr_t child, int32_t viewType, const CRect& rect) override;
    const std::list<CDocOb*>& GetChildren() const { return m_children; }
    CUG* FindOrCreateIoModule();
    bool HasPatchAutomator() const;
    bool HasPatchAutomatorInChain() const;
    bool IgnoresProgramChange() const;
    void NotifyDocumentAndWatchers(int32_t code, intptr_t argument);

    // Editing operations: the editor calls them, the plug-in itself does not.
    // Flips the hide-unwired-pins flag: the document is modified, watchers hear code 44, the plug "Spare"
    // is hidden or shown, and the parent's watchers hear that the container's plugs changed.
    void ToggleHideUnwiredPins();
    // Every child selected (or every child not).
    void SelectAll(bool selected = true);
    // The container, then each child in list order, the children of sub-containers in turn.
    void VisitAll(DocObVisitor& visitor);
    // The DSP object of every module in the tree shows its module's selection (flag 0x1000). Only while the
    // engine is stopped: the audio thread reads the same flags word.
    void ApplySelectionToDsp();

    void SetDocument(IKvDocument* document) { m_document = document; }
    bool GetHideUnwiredPins() const { return m_hideUnwiredPins; }
    bool GetPanelGroupFlag() const { return m_panelGroupFlag; }
    void SetPanelGroupFlag(bool flag);
    DocPoint GetPanelGroupPosition() const { return m_panelGroupPosition; }
    void SetPanelGroupPosition(int32_t x, int32_t y) { m_panelGroupPosition = {x, y}; }
    void SetScrollPosition(int32_t view, int32_t x, int32_t y);
    DocRect GetInnerPanelRect() const { return m_innerPanelRect; }
    const std::wstring& GetSkinName() const { return m_skinName; }
    // The held skin of that name, else the one named "default", else the first; null without skins.
    SkinInfo* GetSkin() const;
    SkinInfo* GetPanelSkin() const override { return GetSkin(); }
    int32_t GetUnnamedField() const { return m_unnamed; }
    // Program names of files older than 95270, kept for the preset manager.
    const std::vector<std::wstring>& GetOldProgramNames() const { return m_oldProgramNames; }
    // The container's own preset manager (none for most sub-containers).
    IPatchManager* GetOwnPatchManager() const { return m_patchManager; }
    void SetOwnPatchManager(IPatchManager* manager);

private:
    void DeleteChildren();
    CDocOb* FindChild(intptr_t child) const;
    bool ShowsContents(int32_t view) const;

    int32_t m_unnamed = 0;
    IKvDocument* m_document = nullptr;
    DocRect m_innerPanelRect{10, 10, 310, 210};
    DocRect m_panelWindowRect{30, 30, 530, 330};
    DocRect m_structureWindowRect{0, 0, 500, 400};
    DocRect m_panelRect;
    DocPoint m_panelGroupPosition{-99999, -99999};
    DocPoint m_panelScroll;
    DocPoint m_structureScroll;
    std::wstring m_skinName = L"default";
    std::list<CDocOb*> m_children;
    bool m_hideUnwiredPins = false;
    bool m_panelGroupFlag = false;
    IPatchManager* m_patchManager = nullptr;
    std::vector<std::wstring> m_oldProgramNames;
};

// Document factory of the module type "Container".
CUG* CreateContainerDocObject(Module_Info* moduleType);
