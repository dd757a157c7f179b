#pragma once

#include "gui/GuiPin.h"
#include "gui/WndOb.h"
#include "platform/windows/CommonControls.h"
#include "platform/windows/FileDialog.h"

#include <cstdint>
#include <string>

class IDocumentHost;

// A small button beside a file-name entry: a click opens the application's file dialog for opening,
// offering pin 0's file name and pin 1's extension; an accepted choice becomes pin 0's value.
class CMyBrowseButton2 : public CWndOb, public CBitmapButton, public HasGuiPins
{
public:
    enum Pin : int32_t
    {
        kFileName,
        kExtension,
    };
    static constexpr int32_t kPictureSize = 21;

    CMyBrowseButton2();
    ~CMyBrowseButton2() override;

    // The application whose dialog opens: that of the document module shown by the nearest object
    // above, unless one is given.
    void SetDocumentHost(IDocumentHost* host) { m_host = host; }
    IDocumentHost* FindDocumentHost() const;

    void Show() override;
    CSize Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/) override
    {
        return ClampMeasuredSize(20, 20, 20, 20, 20, 20);
    }

    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnKeyDown(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    bool TakesKey(Window& window, uint32_t key, uint32_t character) override;
    bool KeepsKeyboard(Window& /*window*/) override { return true; }

    GuiPinIn<std::wstring> m_fileName;
    GuiPinIn<std::wstring> m_extension;

private:
    void OnClicked();
    CSize ClientSize() const;

    IDocumentHost* m_host = nullptr;
    FileDialogOwner m_dialog;
};
