/*
 * Draws a small folder button and turns a completed click or key press into a file dialog whose
 * accepted choice is stored in m_fileName. The mouse and key handlers feed the inherited button
 * tracking, repaint when it reports a change and call OnClicked on release, not on press.
 * OnClicked looks up the document host at that moment, so the button needs no host until it is
 * used.
 */
#include "panel/CMyBrowseButton2.h"

#include "document/CDocOb.h"
#include "document/IKvDocument.h"

#include <array>
#include <vector>

namespace
{
constexpr int32_t kSize = CMyBrowseButton2::kPictureSize;
constexpr uint32_t kFace = 0xF0F0F0;
constexpr uint32_t kFolder = 0xE0B040;
constexpr uint32_t kEdge = 0x806020;

// An open folder on the button face; pressed, it sits one pixel lower and to the right.
std::vector<uint32_t> Picture(int32_t shift)
{
    // Row by row, 21 * 21 = 441 pixels, so (x, y) is at y * kSize + x.
    std::vector<uint32_t> pixels(size_t(kSize * kSize), kFace);
    auto put = [&pixels](int32_t x, int32_t y, uint32_t colour)
    {
        if (x >= 0 && x < kSize && y >= 0 && y < kSize)
            pixels[size_t(y * kSize + x)] = colour;
    };
    // The edges are inclusive: unshifted, the body covers x 4 to 16 and y 6 to 15, with the tab on
    // row 5. Shifted by 1 it ends at 17 and 16, still inside the 21 pixels.
    const int32_t left = 4 + shift, top = 6 + shift, right = 16 + shift, bottom = 15 + shift;
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t x = left; x <= right; ++x)
            put(x, y, (y == top || y == bottom || x == left || x == right) ? kEdge : kFolder);
    // The tab of the folder.
    for (int32_t x = left; x <= left + 4; ++x)
        put(x, top - 1, kEdge);
    return pixels;
}
} // namespace

CMyBrowseButton2::CMyBrowseButton2()
{
    // No update delegates: both pins are read only when a click opens the dialog.
    m_fileName.Register(this, kFileName, nullptr);
    m_extension.Register(this, kExtension, nullptr);
    const std::vector<uint32_t> up = Picture(0);
    const std::vector<uint32_t> down = Picture(1);
    LoadBitmaps(up.data(), down.data(), kSize, kSize);
}

CMyBrowseButton2::~CMyBrowseButton2()
{
    // Done in the destructor body, while the pin members still exist.
    ErasePin(kExtension);
    ErasePin(kFileName);
}

IDocumentHost* CMyBrowseButton2::FindDocumentHost() const
{
    if (m_host != nullptr)
    {
        return m_host;
    }
    // The search starts at the button itself and tries each object's owner source before its
    // owner. A failed dynamic_cast gives null, so owners of other types are passed over. The first
    // module with a document settles the answer, even if its host is null.
    for (const CVisualOb* v = this; v != nullptr; v = v->GetParent())
    {
        const CDocOb* module = dynamic_cast<const CDocOb*>(v->GetOwnerSource());
        if (module == nullptr)
        {
            module = dynamic_cast<const CDocOb*>(v->GetOwner());
        }
        if (module != nullptr && module->GetDocument() != nullptr)
        {
            return module->GetDocument()->GetHost();
        }
    }
    return nullptr;
}

void CMyBrowseButton2::Show()
{
    CWndOb* host = FindHostWindow();
    CreateWindowIn(host ? host->GetWindow() : nullptr, GetRectInHostWindow(), 0);
    CVisualOb::Show();
}

CSize CMyBrowseButton2::ClientSize() const
{
    const CRect r = GetClientRect();
    return {r.Width(), r.Height()};
}

void CMyBrowseButton2::OnPaint(Window& window, WindowPaint& paint)
{
    const KvRect client = window.ClientRect();
    // The lambda captures nothing, so the button travels as the untyped pointer. The cast inside
    // must name the exact type of the this passed below; with several base classes, another
    // pointer type could give a wrong address.
    PaintThroughDc(
        paint, client.Width(), client.Height(),
        [](CDC& dc, const void* p)
        {
            const auto* self = static_cast<const CMyBrowseButton2*>(p);
            self->Draw(dc, self->GetClientRect(), false);
        },
        this);
}

void CMyBrowseButton2::OnLButtonDown(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    ::SetCapture(&window);
    // The capture taken above keeps moves and the release coming here when the pointer leaves the
    // button.
    if (TrackPress(x, y, ClientSize()))
    {
        window.Invalidate();
    }
}

void CMyBrowseButton2::OnMouseMove(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    if (TrackMove(x, y, ClientSize()))
    {
        window.Invalidate();
    }
}

void CMyBrowseButton2::OnLButtonUp(Window& window, uint32_t /*flags*/, int32_t x, int32_t y)
{
    if (!IsTracking())
    {
        return;
    }
    const bool clicked = TrackRelease(x, y, ClientSize());
    // Given up only if this window still holds it, so that another window's capture is left alone.
    if (::GetCapture() == &window)
    {
        ::ReleaseCapture();
    }
    window.Invalidate();
    if (clicked)
    {
        // Last, so that the capture is already released and the repaint requested when the dialog
        // opens.
        OnClicked();
    }
}

void CMyBrowseButton2::OnKeyDown(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (DefaultKeyDown(key))
    {
        window.Invalidate();
    }
}

void CMyBrowseButton2::OnKeyUp(Window& window, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    if (DefaultKeyUp(key))
    {
        window.Invalidate();
        OnClicked();
    }
}

bool CMyBrowseButton2::TakesKey(Window& window, uint32_t key, uint32_t character)
{
    // With Ctrl a key is a shortcut, the host's (Ctrl+Space, Ctrl+Tab).
    const bool own = (key == VK_SPACE || key == VK_TAB || key == VK_RETURN) && !IsKeyDown(VK_CONTROL);
    return own || CWndOb::TakesKey(window, key, character);
}

void CMyBrowseButton2::OnChar(Window& /*window*/, uint32_t key, uint32_t /*repeat*/, uint32_t /*flags*/)
{
    DefaultChar(key);
}

void CMyBrowseButton2::OnClicked()
{
    // A second click while the dialog is open is ignored.
    if (m_dialog.IsOpen())
    {
        return;
    }
    IDocumentHost* host = FindDocumentHost();
    if (host == nullptr)
    {
        return;
    }
    // The callback writes through this, so it must not run once the button is gone. m_dialog is
    // the object whose IsOpen blocks a second click above.
    host->BeginFileDialog(true, m_extension.GetValue(), m_fileName.GetValue(), m_dialog,
                          [this](const std::wstring& chosen) { m_fileName.SetValueFromText(chosen); });
}
