#pragma once

#include "gui/WndOb.h"
#include "platform/vst/AEffEditor.h"

#include <memory>
#include <set>
#include <string>

class CContainer;
class CKorvaneDocBase;
class WindowPresenter;

// The panel's root: a window inside the host's editor window that holds the top container's view.
class CKorvaneViewVST : public CWndOb
{
public:
    CKorvaneViewVST();
    void SetParentWindow(Window* parent) { m_parentWindow = parent; }
    void SetChild(CVisualOb* child);
    CVisualOb* GetChild() const { return Children().empty() ? nullptr : Children().front(); }
    // The top container's painted view inside the child's frames (automation, scrolling); null
    // while nothing is built.
    CVisualOb* GetPanelView() const;

    void Show() override;
    void SetRect(const CRect& rect) override;
    CSize GetMinimumSize() const override;
    Window* GetMenuWindow() const override { return GetWindow(); }
    // The skin named "default".
    SkinInfo* GetSkin() const override;

private:
    Window* m_parentWindow = nullptr;
};

// The plug-in's editor. open builds the top container's panel and shows it in the host's window (an X11
// window id) or, given no window, in a headless window of its own; idle paints and runs window timers.
class kv_vst_editor : public AEffEditor
{
public:
    // 'KvPn': effVendorSpecific index that writes the editor's picture as PNG to the UTF-8 path in ptr.
    static constexpr int32_t kSavePngIndex = 0x4B76506E;

    kv_vst_editor(AudioEffect* effect, CKorvaneDocBase* document);
    ~kv_vst_editor() override;

    bool getRect(ERect** rect) override;
    bool open(void* ptr) override;
    void close() override;
    void idle() override;
    // Keys a host forwards (Ardour with its keyboard button on) go to the panel's focused control;
    // answers whether the panel used the key, so that the host has those it did not.
    bool onKeyDown(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) override;
    bool onKeyUp(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) override;

    CKorvaneViewVST& View() { return m_view; }
    // The window the panel is shown in (headless or tied to the host's X11 window); null while closed.
    Window* HostWindow() const { return m_host; }
    bool SaveImage(const std::string& path);

private:
    void BuildPanel();
    // The instance the editor belongs to, as its messages and dialogs name it (its application).
    const void* Instance() const;
    void NameInstance();

    CKorvaneDocBase* m_document;
    ERect m_rect{};
    CKorvaneViewVST m_view;
    Window* m_host = nullptr;
    std::unique_ptr<WindowPresenter> m_presenter;
    // Forwarded keys whose press the panel used: their releases go to it too.
    std::set<uint32_t> m_keysDown;
};
