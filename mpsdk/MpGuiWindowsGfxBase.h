#pragma once

#include "mpsdk/MpGuiBase.h"

#include <cstdint>

// A GUI half that draws into a child window of its own, made in the window the host gives it. The
// windows of these classes share one window class (under X11: one display connection of the
// library's own), which exists while at least one of them is open. Their events reach the library's
// own connection, so the module pumps them with DispatchWindowMessages (from its GUI half's calls or
// its timer); each goes to the window's object through WindowProc, in the messages' Windows form.
class MpGuiWindowsGfxBase : public MpGuiBase, public gmpi::IMpGraphicsWinGdi
{
public:
    // The messages WindowProc knows, with their Windows values.
    static constexpr uint32_t kMessageDestroy = 0x0002;
    static constexpr uint32_t kMessagePaint = 0x000F;
    static constexpr uint32_t kMessageClose = 0x0010;
    static constexpr uint32_t kMessageTimer = 0x0113;
    static constexpr uint32_t kMessageMouseMove = 0x0200;
    static constexpr uint32_t kMessageLButtonDown = 0x0201;
    static constexpr uint32_t kMessageLButtonUp = 0x0202;
    // The flags word of a mouse message while the left button is down.
    static constexpr uint32_t kMouseLeftButton = 0x0001;

    using WindowProcedure = intptr_t (*)(gmpi::MpWindow window, uint32_t message, uintptr_t wparam,
                                         intptr_t lparam);
    struct WindowClass
    {
        uint32_t size = sizeof(WindowClass);
        uint32_t style = 0;
        WindowProcedure procedure = nullptr;
        const void* instance = nullptr;
        int32_t cursor = 0; // 0 the arrow
        const char* className = nullptr;
    };
    static constexpr const char* kClassName = "DefaultMpWClass";

    // Throws as MpGuiBase does when the host cannot host a GUI with a window of its own.
    explicit MpGuiWindowsGfxBase(gmpi::IMpUnknown* host);
    ~MpGuiWindowsGfxBase() override;

    int32_t QueryInterface(const gmpi::InterfaceId* iid, void** returnInterface) override;
    int32_t AddRef() override { return MpGuiBase::AddRef(); }
    int32_t Release() override { return MpGuiBase::Release(); }

    virtual intptr_t WindowProc(gmpi::MpWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam);
    virtual void FillWindowClass(WindowClass& windowClass);
    virtual void GetWindowStyles(uint32_t& style, uint32_t& extendedStyle);
    virtual int32_t RegisterWindowClass();
    virtual int32_t UnregisterWindowClass();
    virtual int32_t OnPaint(gmpi::MpDeviceContext deviceContext);
    virtual int32_t OnLButtonDown(uint32_t flags, int32_t x, int32_t y);
    virtual int32_t OnLButtonUp(uint32_t flags, int32_t x, int32_t y);
    virtual int32_t OnMouseMove(uint32_t flags, int32_t x, int32_t y);
    virtual int32_t OnTimer();

    // The size offered, held within 15 to 100 on each axis.
    int32_t Measure(int32_t availableWidth, int32_t availableHeight, gmpi::MpSize* returnSize) override;
    int32_t Arrange(int32_t top, int32_t bottom, int32_t left, int32_t right) override;
    int32_t OpenWindow(gmpi::MpWindow parent, gmpi::MpWindow* returnWindow) override;
    int32_t CloseWindow() override;

    gmpi::MpWindow GetWindow() const { return m_window; }
    const gmpi::MpRect& ArrangedRect() const { return m_rect; }

    // Delivers the events waiting for the library's windows; answers how many were delivered.
    static int32_t DispatchWindowMessages();
    static int32_t OpenWindowCount();
    static bool WindowClassRegistered();

protected:
    void InvalidateRect(const gmpi::MpRect* rect = nullptr, bool erase = true);
    void SetCapture();
    void ReleaseCapture();
    bool HasCapture() const;
    gmpi::IMpGraphicsHostWinGdi* GraphicsHost() const { return m_graphicsHost; }

private:
    gmpi::MpWindow m_window = 0;
    gmpi::IMpGraphicsHostWinGdi* m_graphicsHost;
    gmpi::MpRect m_rect{};
};

// The same, for a host that also answers this system's own window-host face.
class KvGuiWindowsGfxBase : public MpGuiWindowsGfxBase
{
public:
    explicit KvGuiWindowsGfxBase(gmpi::IMpUnknown* host);
    ~KvGuiWindowsGfxBase() override;

protected:
    gmpi::IMpGraphicsHostWinGdi* KvGraphicsHost() const { return m_kvGraphicsHost; }

private:
    gmpi::IMpGraphicsHostWinGdi* m_kvGraphicsHost;
};
