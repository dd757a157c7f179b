#pragma once

#include "gui/WndOb.h"
#include "hosting/ui_plugin3.h"

#include <cstdint>

// Hosts a GUI half that draws into a window of its own: while shown, the panel holds a child window at
// this object's place and, when the editor is presented in a real X11 window, a real child window in it
// that the module opens its window in. Headless the place stays empty and the module is not asked to
// open one. The module's window is closed before the window holding it goes.
class ui_plugin3_hwnd : public CWndOb, public Sdk3GuiHostBase
{
public:
    explicit ui_plugin3_hwnd(Module_Info3_base* moduleType);
    ~ui_plugin3_hwnd() override;

    void QueryPluginInterfaces(gmpi::IMpUnknown* object) override;
    gmpi::IMpGraphicsWinGdi* Graphics() const { return m_graphics; }
    // The real window the module's window lives in; 0 while none.
    uintptr_t NativeWindow() const { return m_native; }
    // The window the module opened; 0 while none.
    gmpi::MpWindow ModuleWindow() const { return m_moduleWindow; }

    // --- visual object
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
    void AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y) override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;
    void Show() override;
    void Hide() override;
    void SetRect(const CRect& rect) override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;

protected:
    CVisualOb& Visual() override { return *this; }
    void* GraphicsHostFace(const gmpi::InterfaceId& iid) override;

private:
    // Both window graphics host ids are answered with this one table.
    class WindowHostFace final : public gmpi::IMpGraphicsHostWinGdi
    {
    public:
        explicit WindowHostFace(ui_plugin3_hwnd& outer) : m_outer(outer) {}
        int32_t QueryInterface(const gmpi::InterfaceId* iid, void** returnInterface) override
        {
            return m_outer.QueryInterface(iid, returnInterface);
        }
        int32_t AddRef() override { return 0; }
        int32_t Release() override { return 0; }
        int32_t GetFontInfo(const gmpi::MpChar* category, gmpi::MpFontInfo* returnInfo,
                            void** returnFont) override
        {
            return GetSkinFontInfo(m_outer, category, returnInfo, returnFont);
        }

    private:
        ui_plugin3_hwnd& m_outer;
    };

    void CloseModuleWindow();
    // The object's window in the top-level window's client coordinates.
    KvRect RectInTopLevel() const;
    void ArrangeModule();

    gmpi::IMpGraphicsWinGdi* m_graphics = nullptr;
    WindowHostFace m_windowHost{*this};
    uintptr_t m_native = 0;
    gmpi::MpWindow m_moduleWindow = 0;
};
