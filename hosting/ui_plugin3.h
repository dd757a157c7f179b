#pragma once

#include "gui/GuiPin.h"
#include "gui/PaintObject.h"
#include "mpsdk/ModuleAbi.h"

#include <cstdint>
#include <string>

class CUG;
class IContextMenuBuilder;
class Module_Info3;
class Module_Info3_base;
class Module_Info3_internal;

// What both panel hosts of a module library's GUI half share: the user-interface host face the module
// calls back, the module's GUI pins (entered by the document module), its pin values by voice, the
// messages of its audio half and its right-click items. Everything the module passes in is checked:
// unknown pin ids and voices fail, texts are written within the sizes given. GUI thread only.
class Sdk3GuiHostBase : public gmpi::IMpUserInterfaceHost, public HasGuiPins
{
public:
    explicit Sdk3GuiHostBase(Module_Info3_base* moduleType) : m_moduleType(moduleType) {}
    ~Sdk3GuiHostBase() override;
    Sdk3GuiHostBase(const Sdk3GuiHostBase&) = delete;
    Sdk3GuiHostBase& operator=(const Sdk3GuiHostBase&) = delete;

    // Takes the module's interfaces from the object the library made (either may be missing: then
    // the operations that need it do nothing and the object measures 0 x 0).
    virtual void QueryPluginInterfaces(gmpi::IMpUnknown* object) = 0;
    gmpi::IMpUserInterface* UserInterface() const { return m_userInterface; }

    // A pin changed (for one voice of a polyphonic pin): the module hears its bytes, then a notify.
    void OnGuiPinChanged(int32_t index, int32_t voice) override;
    // 0 when the module description's GUI pin of that id has the datatype, else the message and -1.
    virtual int32_t CheckPinDeclaration(int32_t pinId, int32_t datatype);

    // --- gmpi::IMpUserInterfaceHost. The face lives as long as this object: nothing is counted.
    int32_t QueryInterface(const gmpi::InterfaceId* iid, void** returnInterface) override;
    int32_t AddRef() override { return 0; }
    int32_t Release() override { return 0; }
    int32_t SetPinValue(int32_t pinId, int32_t size, const void* value, int32_t voice) override;
    int32_t SendAudioMessage(int32_t messageId, int32_t size, const void* bytes) override;
    int32_t Unused5(int32_t, int32_t) override { return gmpi::kResultOk; }
    int32_t GetHandle(int32_t* returnValue) override;
    int32_t GetHostName(int32_t bufferSize, gmpi::MpChar* buffer) override;
    int32_t GetHostVersion(int32_t* returnValue) override;
    int32_t GetZero(int32_t* returnValue) override;
    int32_t FindFile(const gmpi::MpChar* fileName, int32_t bufferSize, gmpi::MpChar* buffer) override;
    int32_t AddContextMenuItem(const gmpi::MpChar* text, int32_t index) override;
    int32_t GetPinCount(int32_t* returnCount) override;
    int32_t OpenDataFile(const gmpi::MpChar* fileName, gmpi::IProtectedFile** returnFile) override;

    static constexpr int32_t kFirstModuleMenuCommand = 41301;
    static constexpr int32_t kLastModuleMenuCommand = 42299;

protected:
    // The panel object this host is.
    virtual CVisualOb& Visual() = 0;
    // The graphics host face answered for that id, or null.
    virtual void* GraphicsHostFace(const gmpi::InterfaceId& iid) = 0;

    // The document module that owns the panel object, or null.
    CUG* OwnerModule();
    // Watches the owner for the messages of the audio half (the owner is set after the object is made).
    void WatchOwnerModule();
    // True when the notification was a message of the audio half, which the module then heard.
    bool OnOwnerNotify(Notifier* source, int32_t code, intptr_t arg);
    // The module adds its items while the menu is built.
    void BuildModuleMenu(IContextMenuBuilder& builder);
    // True when the command was one of the module's, which the module then heard.
    bool RunModuleMenuCommand(int32_t id);
    template<class Interface>
    static void ReleaseInterface(Interface*& pointer)
    {
        if (pointer != nullptr)
        {
            pointer->Release();
            pointer = nullptr;
        }
    }
    // Asks the object for one interface; null when it does not answer it.
    template<class Interface>
    static Interface* Ask(gmpi::IMpUnknown* object, const gmpi::InterfaceId& iid)
    {
        void* face = nullptr;
        return object->QueryInterface(&iid, &face) == gmpi::kResultOk ? static_cast<Interface*>(face)
                                                                      : nullptr;
    }

    Module_Info3_base* m_moduleType;
    gmpi::IMpUserInterface* m_userInterface = nullptr;

private:
    IContextMenuBuilder* m_menuBuilder = nullptr;
};

// Hosts a GUI half that paints into the panel: it draws through the drawing table of ModuleAbi.h into
// the panel's tile, clipped to this object, and gets the mouse in its own coordinates.
class ui_plugin3 : public CPaintObject, public Sdk3GuiHostBase
{
public:
    explicit ui_plugin3(Module_Info3_base* moduleType);
    ~ui_plugin3() override;

    void QueryPluginInterfaces(gmpi::IMpUnknown* object) override;
    gmpi::IKvGraphicsComposited* Graphics() const { return m_graphics; }

    // --- visual object
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
    bool WantsMouse() const override { return true; }
    void AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y) override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;
    void Show() override;
    void Hide() override;
    void SetRect(const CRect& rect) override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnPaint(CDC& dc) override;
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;

protected:
    CVisualOb& Visual() override { return *this; }
    void* GraphicsHostFace(const gmpi::InterfaceId& iid) override;

private:
    // The composited graphics host face. A member rather than a base: its capture operations would
    // clash with the visual object's own.
    class CompositedHostFace final : public gmpi::IKvGraphicsHostComposited
    {
    public:
        explicit CompositedHostFace(ui_plugin3& outer) : m_outer(outer) {}
        int32_t QueryInterface(const gmpi::InterfaceId* iid, void** returnInterface) override
        {
            return m_outer.QueryInterface(iid, returnInterface);
        }
        int32_t AddRef() override { return 0; }
        int32_t Release() override { return 0; }
        int32_t SetCapture() override;
        int32_t GetCapture(int32_t* returnValue) override;
        int32_t ReleaseCapture() override;
        int32_t InvalidateRect(const gmpi::MpRect* rect) override;
        int32_t ToScreen(gmpi::MpPoint* point) override;
        int32_t GetFontInfo(const gmpi::MpChar* category, gmpi::MpFontInfo* returnInfo,
                            void** returnFont) override;

    private:
        ui_plugin3& m_outer;
    };

    gmpi::IKvGraphicsComposited* m_graphics = nullptr;
    CompositedHostFace m_graphicsHost{*this};
};

// A skin font category's record and cached font for a module (both graphics host faces answer it).
int32_t GetSkinFontInfo(const CVisualOb& visual, const gmpi::MpChar* category, gmpi::MpFontInfo* returnInfo,
                        void** returnFont);

// The GUI factory of module-library types that the catalogue calls: the host above with the module's
// GUI half made by the library's factory ("MP_GetFactory"), or null after the failure message. A null
// entry stands for a type whose library is missing: the "KVM Missing" placeholder.
CVisualOb* MakeSdk3GuiHost(Module_Info3& type, void* getFactoryEntry);
// The same for an SDK3 module compiled into the plug-in: the type's guiCreate makes the GUI half. A
// type without one gets the "KVM Missing" placeholder; a guiCreate that fails is reported.
CVisualOb* MakeSdk3InternalGuiHost(Module_Info3_internal& type);
