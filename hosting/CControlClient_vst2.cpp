#include "hosting/CControlClient_vst2.h"

#include "hosting/VstPluginLoader.h"
#include "platform/windows/X11Presenter.h"

CControlClient_vst2::CControlClient_vst2(VstPluginLoader& loader) : m_loader(loader)
{
    SetFlags(kVisOwnedByParent, true);
}

CControlClient_vst2::~CControlClient_vst2()
{
    CloseEditor();
    DestroyWindow();
}

CSize CControlClient_vst2::Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    // Some guests build their editor to answer, which needs a display: headless they are not asked.
    // The panel is measured before the windows between here and the editor's top window exist: the
    // nearest one that does tells whether the editor is presented.
    Window* window = GetWindow();
    for (const CVisualOb* v = GetParent(); window == nullptr && v != nullptr; v = v->GetParent())
    {
        if (const auto* w = dynamic_cast<const CWndOb*>(v))
        {
            window = w->GetWindow();
        }
    }
    const bool presented = window != nullptr && NativeChildHostOf(window->TopLevel()) != nullptr;
    // Asked once per panel: the layout measures several times, and some guests build a whole editor to
    // answer.
    if (presented && m_loader.HasEditor() && !m_guestRect)
    {
        m_guestRect = m_loader.GetEditorRect();
    }
    VstEditorRect r = presented && m_guestRect ? *m_guestRect : VstEditorRect{};
    // A rectangle with no area gives no size either.
    if (r.right - r.left <= 0 || r.bottom - r.top <= 0)
    {
        r = VstEditorRect{};
    }
    const int32_t width = r.right - r.left;
    const int32_t height = r.bottom - r.top;
    return ClampMeasuredSize(width, height, width, height, width, height);
}

void CControlClient_vst2::Show()
{
    CloseEditor();
    CWndOb* host = FindHostWindow();
    if (!CreateWindowIn(host ? host->GetWindow() : nullptr, GetRectInHostWindow(), 0))
    {
        return;
    }
    CVisualOb::Show();
    NativeChildHost* native = NativeChildHostOf(GetWindow()->TopLevel());
    if (native == nullptr || !m_loader.IsLoaded() || !m_loader.HasEditor() || m_loader.EditorOpen())
    {
        return;
    }
    m_native = native->CreateNativeChild(RectInTopLevel());
    if (m_native == 0)
    {
        return;
    }
    m_loader.OpenEditor(reinterpret_cast<void*>(m_native));
    ::SetTimer(GetWindow(), kIdleTimerId, kIdleMs);
}

void CControlClient_vst2::Hide()
{
    CloseEditor();
    CWndOb::Hide();
}

void CControlClient_vst2::SetRect(const CRect& rect)
{
    CWndOb::SetRect(rect);
    if (m_native == 0 || GetWindow() == nullptr)
    {
        return;
    }
    if (NativeChildHost* native = NativeChildHostOf(GetWindow()->TopLevel()))
    {
        native->MoveNativeChild(m_native, RectInTopLevel());
    }
}

void CControlClient_vst2::OnTimer(Window& /*window*/, uint32_t id)
{
    if (id == kIdleTimerId && m_native != 0)
    {
        m_loader.Idle();
    }
}

void CControlClient_vst2::CloseEditor()
{
    if (m_native == 0)
    {
        return;
    }
    // The plug-in lets go of its window before the window goes.
    m_loader.CloseEditor();
    const uintptr_t native = m_native;
    m_native = 0;
    if (Window* window = GetWindow())
    {
        ::KillTimer(window, kIdleTimerId);
        if (NativeChildHost* host = NativeChildHostOf(window->TopLevel()))
        {
            host->DestroyNativeChild(native);
        }
    }
}

KvRect CControlClient_vst2::RectInTopLevel() const
{
    Window* window = GetWindow();
    const KvPoint at = window->ClientToScreen({0, 0});
    const KvPoint origin = window->TopLevel()->ClientToScreen({0, 0});
    return window->ClientRect().Offset(at.x - origin.x, at.y - origin.y);
}
