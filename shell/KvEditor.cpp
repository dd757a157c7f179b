/*
 * Runs the plug-in's editor: a window holding the panel built from the document's top container,
 * shown inside the host's window by an X11 presenter when there is one. open creates the window,
 * builds the panel and shows it; idle then drives timers, messages and painting, and close takes
 * everything down again. Keys from the host are translated and passed to the focused part of the
 * panel. m_host is null while the editor is closed, and idle, the key handlers and SaveImage then
 * do nothing.
 */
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
#include "platform/windows/FileDialog.h"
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
    // The old child is destroyed even when the new one is null, so SetChild(nullptr) empties the
    // view.
    DestroyOwnedChildren();
    if (child)
        AddOwnedChild(child);
}

void CKorvaneViewVST::Show()
{
    const CRect r = GetRect();
    // The window sits at the parent's origin whatever the position of r; if it cannot be created,
    // nothing is laid out or shown.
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
    // Follows only the first child at each level and stops at the outermost match; a panel that is
    // a later sibling is not found.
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
    // Without a document the size is 0 x 0, which open raises to 1 x 1 for its window.
    const int32_t w = document ? document->Head().editorWidth : 0;
    const int32_t h = document ? document->Head().editorHeight : 0;
    m_view.SetRect({0, 0, w, h});
    m_rect.top = 0;
    m_rect.left = 0;
    // ERect has 16-bit fields, so sizes up to 32767 come through unchanged.
    m_rect.bottom = static_cast<int16_t>(h);
    m_rect.right = static_cast<int16_t>(w);
    NameInstance();
}

kv_vst_editor::~kv_vst_editor()
{
    // The document must still exist here: close and Instance both ask it for the host.
    close();
    // The instance goes, and its message windows with it.
    MessageWindows::ForgetInstance(Instance());
}

const void* kv_vst_editor::Instance() const
{
    // The host's address serves as the key under which messages and dialogs are filed; null
    // without a document or a host.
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
    // Ends the text even if the effect filled the whole buffer.
    name[sizeof name - 1] = 0;
    MessageBoxSink::NameOwner(Instance(), Utf8ToWString(name));
}

bool kv_vst_editor::getRect(ERect** rect)
{
    if (rect == nullptr)
        return false;
    *rect = &m_rect;
    // The host receives a pointer into this editor, valid only as long as the editor lives.
    return true;
}

void kv_vst_editor::BuildPanel()
{
    CContainer* top = m_document ? m_document->GetTopContainer() : nullptr;
    if (top == nullptr)
    {
        // With no enabled top container an empty panel stands in, so the view still has a child.
        m_view.SetChild(new CMyView(nullptr));
        return;
    }
    // Clears the view first, since BuildView is given the view itself to build into.
    m_view.SetChild(nullptr);
    top->BuildView(&m_view);
}

bool kv_vst_editor::open(void* ptr)
{
    // A second open without a close between would otherwise lose the first window.
    close();
    systemWindow = ptr;
    const CRect r = m_view.GetRect();
    const KvSize size{std::max<int32_t>(r.Width(), 1), std::max<int32_t>(r.Height(), 1)};
    m_host = Window::CreateTopLevel(size, nullptr);
    // Tried again here, because at construction the host or the effect's name may not have been
    // available yet.
    NameInstance();
    // Without a host window there is no presenter, and idle paints the window directly.
    if (ptr != nullptr)
        m_presenter = CreateX11Presenter(reinterpret_cast<uintptr_t>(ptr), m_host, Instance());
    // Has to precede Show, which creates the view's window inside this parent.
    m_view.SetParentWindow(m_host);
    BuildPanel();
    m_view.Show();
    return true;
}

void kv_vst_editor::close()
{
    // Makes a repeated close harmless; open and the destructor both rely on that.
    if (m_host == nullptr)
        return;
    // A dialog asked from this editor would answer into a panel that is gone.
    if (IDocumentHost* host = m_document ? m_document->GetHost() : nullptr)
        host->EndFileDialogs();
    // So would a dialog shown over it; cancelled, it leaves what it changed as it was.
    if (Instance() != nullptr)
        CDialog::EndOpen(Instance());
    // The panel goes while its parent window still exists, and the presenter, which was given
    // m_host, goes before that window is destroyed.
    m_view.Hide();
    m_view.DestroyOwnedChildren();
    m_presenter.reset();
    m_view.SetParentWindow(nullptr);
    Window::Destroy(m_host);
    m_host = nullptr;
    // A key held while closing must not count as a repeat when it is first pressed after
    // reopening.
    m_keysDown.clear();
    systemWindow = nullptr;
}

void kv_vst_editor::idle()
{
    if (m_host == nullptr)
        return;
    // Timers and messages run before painting, so what they change can appear in the same tick.
    PumpTimers(timeGetTime());
    PumpMessages();
    if (m_presenter)
        m_presenter->Pump();
    else
        m_host->PaintPending();
    MessageWindows::Pump();
}

namespace
{
// A key as the host forwards it, in the panel's terms.
struct ForwardedKey
{
    // 0 when the key has only a character, such as '*' from the number pad.
    uint32_t virtualKey = 0;
    // A Unicode code point, or 0 for a key that types nothing, such as an arrow.
    uint32_t character = 0;
    bool shift = false;
    bool control = false;
    bool alt = false;
};

ForwardedKey FromVstKey(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers)
{
    ForwardedKey k;
    k.shift = (modifiers & MODIFIER_SHIFT) != 0;
    // Hosts differ on which of the two bits is Ctrl; Linux has no other key it could be.
    k.control = (modifiers & (MODIFIER_COMMAND | MODIFIER_CONTROL)) != 0;
    k.alt = (modifiers & MODIFIER_ALTERNATE) != 0;
    struct Row
    {
        VstInt32 vst;
        uint32_t virtualKey;
        uint32_t character;
    };
    static constexpr Row kKeys[] = {
        {VKEY_BACK, VK_BACK, VK_BACK},
        {VKEY_TAB, VK_TAB, VK_TAB},
        {VKEY_RETURN, VK_RETURN, VK_RETURN},
        {VKEY_ENTER, VK_RETURN, VK_RETURN},
        {VKEY_ESCAPE, VK_ESCAPE, VK_ESCAPE},
        {VKEY_SPACE, VK_SPACE, ' '},
        {VKEY_NEXT, VK_NEXT, 0},
        {VKEY_END, VK_END, 0},
        {VKEY_HOME, VK_HOME, 0},
        {VKEY_LEFT, VK_LEFT, 0},
        {VKEY_UP, VK_UP, 0},
        {VKEY_RIGHT, VK_RIGHT, 0},
        {VKEY_DOWN, VK_DOWN, 0},
        {VKEY_PAGEUP, VK_PRIOR, 0},
        {VKEY_PAGEDOWN, VK_NEXT, 0},
        {VKEY_INSERT, VK_INSERT, 0},
        {VKEY_DELETE, VK_DELETE, 0},
        {VKEY_MULTIPLY, 0, '*'},
        {VKEY_ADD, 0, '+'},
        {VKEY_SEPARATOR, 0, ','},
        {VKEY_SUBTRACT, 0, '-'},
        {VKEY_DECIMAL, 0, '.'},
        {VKEY_DIVIDE, 0, '/'},
        {VKEY_EQUALS, 0, '='},
    };
    // A virtual key takes precedence and the character argument is then ignored. One found neither
    // in the table nor on the number pad returns with both codes 0, which onKeyDown turns down.
    if (virtualKey != 0)
    {
        for (const Row& row : kKeys)
        {
            if (row.vst == virtualKey)
            {
                k.virtualKey = row.virtualKey;
                k.character = row.character;
                return k;
            }
        }
        if (virtualKey >= VKEY_NUMPAD0 && virtualKey <= VKEY_NUMPAD9)
        {
            // VKEY_NUMPAD0 + 3 gives '3' as both character and virtual key, the same as the digit
            // row.
            k.character = uint32_t('0' + (virtualKey - VKEY_NUMPAD0));
            k.virtualKey = k.character;
        }
        // Function and modifier keys: none of the panel's.
        return k;
    }
    // A character from outside Unicode, or a surrogate half, is no key.
    if (character <= 0 || character > 0x10FFFF || (character >= 0xD800 && character < 0xE000))
        return k;
    const auto c = uint32_t(character);
    // Letters share one virtual key in both cases: 'a' (97) gives key 65 and keeps character 97.
    // Punctuation such as '%' gets a character only.
    if (c >= 'a' && c <= 'z')
        k.virtualKey = c - 'a' + 'A';
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')
        k.virtualKey = c;
    k.character = c;
    return k;
}
} // namespace

bool kv_vst_editor::onKeyDown(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers)
{
    const ForwardedKey k = FromVstKey(character, virtualKey, modifiers);
    // Returning false tells the host that the key was not used; Alt combinations are left to it
    // this way.
    if (m_host == nullptr || k.alt || (k.virtualKey == 0 && k.character == 0))
        return false;
    // While its instance has a dialog open, the panel takes no keys.
    const void* instance = Instance();
    const std::vector<CDialog*> dialogs = CDialog::OpenDialogs();
    if (instance != nullptr && (IsFileDialogOpenFor(instance) ||
                                std::any_of(dialogs.begin(), dialogs.end(),
                                            [instance](const CDialog* d) { return d->Owner() == instance; })))
        return false;
    // Nothing focused yet: the panel itself hears the keys (its keyboard control's notes).
    if (m_host->FocusInTree() == nullptr && m_view.GetWindow() != nullptr)
        ::SetFocus(m_view.GetWindow());
    // A key down again with no key up between: the host repeats a held key.
    const uint32_t id = k.virtualKey != 0 ? k.virtualKey : 0x80000000u | k.character;
    // The high bit keeps characters apart from virtual keys in one set: '*' is stored as
    // 0x8000002A, while Enter is stored as plain VK_RETURN.
    const bool repeat = m_keysDown.count(id) != 0;
    const MessageBoxUserAction userAction(0);
    // A control character is no typing: Ctrl+V is the V key.
    const char32_t typed[1] = {char32_t(k.character)};
    const size_t typing = k.character != 0 && !k.control ? 1 : 0;
    if (!PressKey(m_host, k.virtualKey, std::u32string_view(typed, typing), k.shift, k.control, repeat))
        return false;
    // Recorded only once the panel has accepted the key, so that onKeyUp answers for accepted keys
    // alone.
    m_keysDown.insert(id);
    return true;
}

bool kv_vst_editor::onKeyUp(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers)
{
    const ForwardedKey k = FromVstKey(character, virtualKey, modifiers);
    // The id is formed as in onKeyDown. Erasing nothing means the press was never taken, so its
    // release is not the panel's either.
    if (m_host == nullptr ||
        m_keysDown.erase(k.virtualKey != 0 ? k.virtualKey : 0x80000000u | k.character) == 0)
        return false;
    ReleaseKey(m_host, k.virtualKey, k.shift, k.control);
    return true;
}

bool kv_vst_editor::SaveImage(const std::string& path)
{
    if (m_host == nullptr)
        return false;
    const WindowScript::Image image = WindowScript::Capture(m_host);
    CBitmap bitmap;
    // Made with the captured image's own dimensions, so that the pixel copy below fits.
    if (!bitmap.CreateDIBSection(image.width, image.height))
        return false;
    std::copy(image.pixels.begin(), image.pixels.end(), bitmap.Pixels());
    return bitmap.SaveAsPng(std::wstring(path.begin(), path.end()));
}
