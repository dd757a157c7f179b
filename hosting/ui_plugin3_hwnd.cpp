/*
 * Keeps a module's own window in step with its panel object. Showing makes the panel window,
 * activates and arranges the module, then makes a native child window for the module to open its
 * window in. A new rectangle moves the child, and the module's window follows it. Hiding and
 * destruction undo this from the inside out. m_native and m_moduleWindow record how far the
 * opening got, and 0 in either makes the later steps skip that part.
 */
#include "hosting/ui_plugin3_hwnd.h"

#include "platform/windows/X11Presenter.h"

#include <algorithm>

ui_plugin3_hwnd::ui_plugin3_hwnd(Module_Info3_base* moduleType) : Sdk3GuiHostBase(moduleType)
{
    SetFlags(kVisUserWidth | kVisFillWidth | kVisUserHeight | kVisFillHeight, true);
}

ui_plugin3_hwnd::~ui_plugin3_hwnd()
{
    // The order matters: closing finds the native child's host through the panel window and calls
    // m_graphics, so both must still exist here.
    CloseModuleWindow();
    DestroyWindow();
    ReleaseInterface(m_graphics);
}

void ui_plugin3_hwnd::QueryPluginInterfaces(gmpi::IMpUnknown* object)
{
    if (object == nullptr)
    {
        return;
    }
    // References from an earlier call are given back before they are replaced. A null object
    // returns above and leaves the earlier ones in place.
    ReleaseInterface(m_graphics);
    ReleaseInterface(m_userInterface);
    m_userInterface = Ask<gmpi::IMpUserInterface>(object, gmpi::kIidUserInterface);
    m_graphics = Ask<gmpi::IMpGraphicsWinGdi>(object, gmpi::kIidGraphicsWinGdi);
}

void* ui_plugin3_hwnd::GraphicsHostFace(const gmpi::InterfaceId& iid)
{
    if (iid == gmpi::kIidGraphicsHostWinGdi || iid == gmpi::kIidKvGraphicsHostWinGdi)
    {
        return static_cast<gmpi::IMpGraphicsHostWinGdi*>(&m_windowHost);
    }
    return nullptr;
}

void ui_plugin3_hwnd::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (!OnOwnerNotify(source, code, arg))
    {
        CWndOb::OnNotify(source, code, arg);
    }
}

void ui_plugin3_hwnd::AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y)
{
    CWndOb::AddContextMenuItems(builder, x, y);
    BuildModuleMenu(builder);
}

void ui_plugin3_hwnd::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    if (!RunModuleMenuCommand(id))
    {
        CWndOb::OnContextMenuCommand(id, x, y);
    }
}

void ui_plugin3_hwnd::Show()
{
    WatchOwnerModule();
    // A second Show would otherwise overwrite m_native and lose the child made by the first.
    CloseModuleWindow();
    CWndOb* host = FindHostWindow();
    if (!CreateWindowIn(host ? host->GetWindow() : nullptr, GetRectInHostWindow(), 0))
    {
        return;
    }
    CVisualOb::Show();
    if (m_userInterface != nullptr)
    {
        m_userInterface->Activate();
    }
    // The module gets its size before it is asked to open a window.
    ArrangeModule();
    NativeChildHost* native = NativeChildHostOf(GetWindow()->TopLevel());
    if (native == nullptr || m_graphics == nullptr)
    {
        return;
    }
    m_native = native->CreateNativeChild(RectInTopLevel());
    if (m_native == 0)
    {
        return;
    }
    gmpi::MpWindow opened = 0;
    // If the module fails to open, m_native stays set and m_moduleWindow stays 0, so closing
    // destroys the child without calling CloseWindow.
    if (m_graphics->OpenWindow(gmpi::MpWindow(m_native), &opened) == gmpi::kResultOk)
    {
        m_moduleWindow = opened;
    }
}

void ui_plugin3_hwnd::Hide()
{
    if (!IsVisible())
    {
        return;
    }
    CloseModuleWindow();
    CWndOb::Hide();
}

void ui_plugin3_hwnd::SetRect(const CRect& rect)
{
    CWndOb::SetRect(rect);
    if (GetWindow() == nullptr)
    {
        return;
    }
    NativeChildHost* native = NativeChildHostOf(GetWindow()->TopLevel());
    const KvRect r = RectInTopLevel();
    if (m_native != 0 && native != nullptr)
    {
        native->MoveNativeChild(m_native, r);
    }
    ArrangeModule();
    // The module sized its window once, when it opened it; it follows the object from then on.
    if (m_native != 0 && m_moduleWindow != 0 && native != nullptr)
    {
        // The position is relative to the native child, which has already moved. For an object at
        // (40, 30) sized 200 x 100, the child goes there and the module's window gets {0, 0, 200,
        // 100}.
        native->MoveForeignWindow(m_native, uintptr_t(m_moduleWindow), {0, 0, r.Width(), r.Height()});
    }
}

CSize ui_plugin3_hwnd::Measure(int32_t maxWidth, int32_t maxHeight)
{
    gmpi::MpSize size{0, 0};
    if (m_graphics == nullptr || m_graphics->Measure(maxWidth, maxHeight, &size) != gmpi::kResultOk)
    {
        return ClampMeasuredSize(0, 0, 0, 0, 0, 0);
    }
    // Negative sizes from the module count as 0: -5 x 80 becomes 0 x 80.
    const int32_t width = std::max(0, size.width);
    const int32_t height = std::max(0, size.height);
    return ClampMeasuredSize(width, height, width, height, width, height);
}

void ui_plugin3_hwnd::CloseModuleWindow()
{
    if (m_native == 0)
    {
        return;
    }
    // The module lets go of its window before the window holding it goes.
    if (m_graphics != nullptr && m_moduleWindow != 0)
    {
        m_graphics->CloseWindow();
    }
    m_moduleWindow = 0;
    // The handle is cleared before the child is destroyed, so a nested call returns at once
    // instead of destroying it twice.
    const uintptr_t native = m_native;
    m_native = 0;
    if (Window* window = GetWindow())
    {
        if (NativeChildHost* host = NativeChildHostOf(window->TopLevel()))
        {
            host->DestroyNativeChild(native);
        }
    }
}

KvRect ui_plugin3_hwnd::RectInTopLevel() const
{
    Window* window = GetWindow();
    // Subtracting two screen positions cancels the editor's place on the screen: (340, 230) less
    // (300, 200) gives (40, 30). Callers make sure that GetWindow() is not null.
    const KvPoint at = window->ClientToScreen({0, 0});
    const KvPoint origin = window->TopLevel()->ClientToScreen({0, 0});
    return window->ClientRect().Offset(at.x - origin.x, at.y - origin.y);
}

void ui_plugin3_hwnd::ArrangeModule()
{
    if (m_graphics == nullptr || GetWindow() == nullptr)
    {
        return;
    }
    // The module opens its window in the child window the host holds at this object's place, so it
    // is arranged in that window's coordinates: a module that places its window at the arranged
    // rectangle (as the module-side window base does) lands on the object, not offset by it.
    const KvRect r = RectInTopLevel();
    // The vertical pair comes before the horizontal one: 200 wide and 100 high is passed as (0,
    // 100, 0, 200).
    m_graphics->Arrange(0, r.bottom - r.top, 0, r.right - r.left);
}
