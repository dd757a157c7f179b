#pragma once

#include "catalogue/ModuleFactories.h"
#include "catalogue/ParameterDescription.h"
#include "catalogue/PinDescription.h"
#include "core/PinFlags.h"
#include "platform/mfc/CObject.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CArchive;
class CUG;
class CVisualOb;
class InterfaceObject;
class Module_Info;
class IDspObject;

// Registration record of form 2: a type described by a static record (DSP pins in pin-id order).
struct ModuleDescription
{
    int32_t reserved = 0;
    const char* id = "";
    int32_t nameStringId = -1; // -1 keeps the description's name and group ids
    int32_t groupStringId = 0;
    DocumentFactory documentFactory = nullptr;
    DspFactory dspFactory = nullptr;
    int32_t flags = 0;
    const PinDescription* pins = nullptr;
    int32_t pinCount = 0;
};

// Registration record of form 4: the DSP half of a type described by a static record.
struct ModuleDescriptionDsp
{
    const char* id = "";
    int32_t nameStringId = -1;
    int32_t groupStringId = 0;
    DspFactory dspFactory = nullptr;
    int32_t flags = 0;
    const PinDescription* pins = nullptr;
    int32_t pinCount = 0;
};

// Filled by the identity callback of a form 3 registration.
struct ModuleIdentity
{
    const char* id = "";
    std::wstring menuPath; // group, a slash, name
    int32_t flags = 0;
};

// Description of one module type of the catalogue. Document and DSP objects point to it; the catalogue
// owns it until unload.
class Module_Info : public CObject
{
    DECLARE_SERIAL(Module_Info, CObject, 1)

public:
    using PinMap = std::map<int32_t, InterfaceObject*>;
    using ParameterMap = std::map<int32_t, ParameterDescription*>;

    // Registration constructor (form 1): lists the DSP pins from one throw-away DSP object.
    Module_Info(const std::wstring& id, int32_t nameStringId, int32_t groupStringId,
                DocumentFactory documentFactory, DspFactory dspFactory, uint32_t flags);
    explicit Module_Info(const std::wstring& id);
    Module_Info(); // archive creation: not catalogue-owned
    ~Module_Info() override;

    // Load-only project record.
    void Serialize(CArchive& archive) override;
    virtual std::wstring GetUniqueId() const;
    virtual CVisualOb* CreateGuiObject();
    virtual IDspObject* CreateDspObject();
    virtual CUG* CreateDocumentObject();
    virtual std::wstring GetGroupName() const;
    virtual std::wstring GetName() const;
    virtual std::wstring GetFileName() const;
    virtual int32_t GetSdkVersion() const;
    virtual bool EnsureLoaded();
    virtual bool HoldsLoadedDll() const;
    // Unloads the module library this description loaded; the next use loads it again.
    virtual void FreeDll();
    // Forgets the library without unloading it: at process exit it may already be finalised, and
    // unloading it then could take down code that is still running.
    virtual void AbandonDll();

    InterfaceObject* FindDspPin(int32_t pinId) const;
    InterfaceObject* FindGuiPin(int32_t pinId) const;
    ParameterDescription* FindParameter(int32_t parameterId) const;
    InterfaceObject* DspPinAtPosition(size_t n) const;
    ParameterDescription* ParameterAtPosition(size_t n) const;
    ParameterDescription* GetOrCreateParameter(int32_t parameterId);
    bool HasNoGui() const { return (m_flags & kModuleFlagNoPanelObject) != 0; }

    void DescribePinsFromDspObject(IDspObject* object);
    void AddParameterFromPin(const InterfaceObject& pin);
    void ClearDescriptions();

    // Registration forms 2, 3 and 4.
    void ApplyDescription(const ModuleDescription& record);
    void ApplyGuiCallbacks(const ModuleIdentity& identity, PinCallback pins, GuiFactory guiFactory);
    void ApplyDspDescription(const ModuleDescriptionDsp& record);

    // Fields.
    bool HasGui() const { return m_hasGui; }
    bool HasDsp() const { return m_hasDsp; }
    DocumentFactory GetDocumentFactory() const { return m_documentFactory; }
    DspFactory GetDspFactory() const { return m_dspFactory; }
    GuiFactory GetGuiFactory() const { return m_guiFactory; }
    int32_t GetNameStringId() const { return m_nameStringId; }
    int32_t GetGroupStringId() const { return m_groupStringId; }
    uint32_t GetFlags() const { return m_flags; }
    const std::wstring& GetNameText() const { return m_name; }
    const std::wstring& GetGroupText() const { return m_group; }
    const std::wstring& GetHelpUrl() const { return m_helpUrl; }
    const PinMap& GuiPins() const { return m_guiPins; }
    const PinMap& DspPins() const { return m_dspPins; }
    // The description is one this type owns: one of its pins, or one a later pin with the same id
    // replaced (kept until the type goes, since plugs may still point at it).
    bool HoldsPinDescription(const InterfaceObject* description) const;
    const ParameterMap& Parameters() const { return m_parameters; }
    bool IsAvailable() const { return m_available; }
    void SetAvailable(bool available) { m_available = available; }
    bool IsCatalogueOwned() const { return m_catalogueOwned; }
    void SetCatalogueOwned(bool owned) { m_catalogueOwned = owned; }

    // Document objects and plugs that point at this description count themselves here, so that a
    // description read from a project is never deleted while something still refers to it. Every
    // instance in the process shares the catalogue's descriptions, and hosts make and close instances
    // on several threads.
    void AddReference() { m_references.fetch_add(1, std::memory_order_relaxed); }
    void ReleaseReference()
    {
        int32_t count = m_references.load(std::memory_order_relaxed);
        while (count > 0 && !m_references.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                                std::memory_order_relaxed))
        {
        }
    }
    int32_t GetReferenceCount() const { return m_references.load(std::memory_order_acquire); }

    // Document factories of plain types and of callback-registered and SDK3 types. Both are fixed entry
    // points, so types can name them before the document layer installs the classes they make; until
    // then they make nothing.
    static DocumentFactory DefaultDocumentFactory();
    static DocumentFactory Cug2DocumentFactory();
    // The document layer's factories behind the two entry points (the ordered registrations install
    // them; the catalogue does not see the document classes).
    static void InstallDocumentFactories(DocumentFactory defaultFactory, DocumentFactory cug2Factory);

protected:
    // Takes ownership; a description already kept at that id stays alive until this one is deleted,
    // since plugs read from the same archive may point at it.
    void InsertPin(PinMap& map, int32_t pinId, InterfaceObject* pin);
    void ReadPinList(CArchive& archive, PinMap& map);

    bool m_hasGui = false;
    bool m_hasDsp = false;
    DocumentFactory m_documentFactory = nullptr;
    DspFactory m_dspFactory = nullptr;
    GuiFactory m_guiFactory = nullptr;
    std::wstring m_uniqueId;
    int32_t m_nameStringId = 0;
    int32_t m_groupStringId = 0;
    uint32_t m_flags = 0;
    std::wstring m_name;
    std::wstring m_group;
    std::wstring m_helpUrl;
    PinMap m_guiPins;
    PinMap m_dspPins;
    ParameterMap m_parameters;
    bool m_available = true;
    bool m_catalogueOwned = false;
    std::atomic<int32_t> m_references{0};
    std::vector<InterfaceObject*> m_replacedPins;
    // A GUI registration chose the document class; the DSP half of the same type keeps that choice.
    bool m_documentFactoryChosen = false;
};
