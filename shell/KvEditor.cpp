#include "shell/KvEditor.h"

#include "document/CContainer.h"
#include "document/CUG.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "platform/vst/AudioEffectX.h"
#include "platform/win32/Clocks.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"
#include "platform/windows/Dialog.h"
#include "platform/windows/MessageWindow.h"
#include "platform/windows/X11Presenter.h"
#include "shell/CKorvaneDocBase.h"

#include <algorithm>

CKorvaneViewVST::CKorvaneViewVST()
{
    SetFlags(kVisNoScrollFrame, true);
    SetViewType(kPanelView);
}

void CKorvaneViewVST::SetChild(CVisualOb* child)
{
    DestroyOwnedChildren();
    if (child)
        AddOwnedChild(child);
}

void CKorvaneViewVST::Show()
{
    const CRect r = GetRect();
    if (!CreateWindowIn(m_parentWindow, {0, 0, r.Width(), r.Height()}, 0))
        return;
    EnableToolTips();
    if (CVisualOb* child = GetChild())
    {
        child->Measure(r.Width(), r.Height());
        child->SetRect(r);
    }
    CVisualOb::Show();
}

void CKorvaneViewVST::SetRect(const CRect& rect)
{
    if (CVisualOb* child = GetChild())
        child->SetRect(rect);
    CWndOb::SetRect(rect);
}

SkinInfo* CKorvaneViewVST::GetSkin() const
{
    return SkinManager::Instance().FindSkinOrShippedDefault();
}

CVisualOb* CKorvaneViewVST::GetPanelView() const
{
    for (CVisualOb* o = GetChild(); o != nullptr; o = o->Children().empty() ? nullptr : o->Children().front())
    {
        if (dynamic_cast<CMyView_base*>(o) != nullptr)
            return o;
    }
    return nullptr;
}

CSize CKorvaneViewVST::GetMinimumSize() const
{
    const CVisualOb* child = GetChild();
    return child ? child->GetMinimumSize() : CWndOb::GetMinimumSize();
}

// ------------------------------------------------------------------------------------ editor

kv_vst_editor::kv_vst_editor(AudioEffect* effect, CKorvaneDocBase* document)
    : AEffEditor(effect), m_document(document)
{
    const int32_t w = document ? document->Head().editorWidth : 0;
    const int32_t h = document ? document->Head().editorHeight : 0;
    m_view.SetRect({0, 0, w, h});
    m_rect.top = 0;
    m_rect.left = 0;
    m_rect.bottom = static_cast<int16_t>(h);
    m_rect.right = static_cast<int16_t>(w);
    NameInstance();
}

kv_vst_editor::~kv_vst_editor()
{
    close();
    // The instance goes, and its message windows with it.
    MessageWindows::ForgetInstance(Instance());
}

const void* kv_vst_editor::Instance() const
{
    IDocumentHost* host = m_document ? m_document->GetHost() : nullptr;
    return host;
}

// Messages and dialogs are titled with the name the host shows for the plug-in.
void kv_vst_editor::NameInstance()
{
    auto* plugin = dynamic_cast<AudioEffectX*>(effect);
    char name[256] = {};
    if (Instance() == nullptr || plugin == nullptr || !plugin->getEffectName(name))
        return;
    name[sizeof name - 1] = 0;
    MessageBoxSink::NameOwner(Instance(), Utf8ToWString(name));
}

bool kv_vst_editor::getRect(ERect** rect)
{
    if (rect == nullptr)
        return false;
    *rect = &m_rect;
    return true;
}

void kv_vst_editor::BuildPanel()
{
    CContainer* top = m_document ? m_document->GetTopContainer() : nullptr;
    if (top == nullptr)
    {
        m_view.SetChild(new CMyView(nullptr));
        return;
    }
    m_view.SetChild(nullptr);
    top->BuildView(&m_view);
}

bool kv_vst_editor::open(void* ptr)
{
    close();
    systemWindow = ptr;
    const CRect r = m_view.GetRect();
    const KvSize size{std::max<int32_t>(r.Width(), 1), std::max<int32_t>(r.Height(), 1)};
    m_host = Window::CreateTopLevel(size, nullptr);
    NameInstance();
    if (ptr != nullptr)
        m_presenter = CreateX11Presenter(reinterpret_cast<uintptr_t>(ptr), m_host, Instance());
    m_view.SetParentWindow(m_host);
    BuildPanel();
    m_view.Show();
    return true;
}

void kv_vst_editor::close()
{
    if (m_host == nullptr)
        return;
    // A dialog asked from this editor would answer into a panel that is gone.
    if (IDocumentHost* host = m_document ? m_document->GetHost() : nullptr)
        host->EndFileDialogs();
    // So would a dialog shown over it; cancelled, it leaves what it changed as it was.
    if (Instance() != nullptr)
        CDialog::EndOpen(Instance());
    m_view.Hide();
    m_view.DestroyOwnedChildren();
    m_presenter.reset();
    m_view.SetParentWindow(nullptr);
    Window::Destroy(m_host);
    m_host = nullptr;
    systemWindow = nullptr;
}

void kv_vst_editor::idle()
{
    if (m_host == nullptr)
        return;
    PumpTimers(timeGetTime());
    PumpMessages();
    if (m_presenter)
        m_presenter->Pump();
    else
        m_host->PaintPending();
    MessageWindows::Pump();
}

bool kv_vst_editor::SaveImage(const std::string& path)
{
    if (m_host == nullptr)
        return false;
    const WindowScript::Image image = WindowScript::Capture(m_host);
    CBitmap bitmap;
    if (!bitmap.CreateDIBSection(image.width, image.height))
        return false;
    std::copy(image.pixels.begin(), image.pixels.end(), bitmap.Pixels());
    return bitmap.SaveAsPng(std::wstring(path.begin(), path.end()));
}
