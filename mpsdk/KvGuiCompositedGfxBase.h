#pragma once

#include "mpsdk/MpGuiBase.h"

// A GUI half painted by the host into its panel: the host calls Paint with a device context whose
// drawing table (MpDrawingContext) the module draws through, and passes the pointer on.
class KvGuiCompositedGfxBase : public MpGuiBase, public gmpi::IKvGraphicsComposited
{
public:
    // Throws as MpGuiBase does when the host cannot host a painted GUI.
    explicit KvGuiCompositedGfxBase(gmpi::IMpUnknown* host);
    ~KvGuiCompositedGfxBase() override;

    int32_t QueryInterface(const gmpi::InterfaceId* iid, void** returnInterface) override;
    int32_t AddRef() override { return MpGuiBase::AddRef(); }
    int32_t Release() override { return MpGuiBase::Release(); }

    int32_t Paint(gmpi::MpDeviceContext deviceContext) override;
    // The size offered, held within 15 to 100 on each axis.
    int32_t Measure(int32_t availableWidth, int32_t availableHeight, gmpi::MpSize* returnSize) override;
    int32_t Arrange(int32_t top, int32_t bottom, int32_t left, int32_t right) override;
    int32_t Shown() override;
    int32_t Hidden() override;
    int32_t PointerDown(int32_t flags, int32_t x, int32_t y) override;
    int32_t PointerMove(int32_t flags, int32_t x, int32_t y) override;
    int32_t PointerUp(int32_t flags, int32_t x, int32_t y) override;

    const gmpi::MpRect& ArrangedRect() const { return m_rect; }
    int32_t Width() const { return m_rect.right - m_rect.left; }
    int32_t Height() const { return m_rect.bottom - m_rect.top; }

protected:
    void SetCapture();
    void ReleaseCapture();
    bool GetCapture() const;
    // null: the whole area.
    void InvalidateRect(const gmpi::MpRect* rect = nullptr);
    gmpi::IKvGraphicsHostComposited* GraphicsHost() const { return m_graphicsHost; }

private:
    gmpi::IKvGraphicsHostComposited* m_graphicsHost;
    gmpi::MpRect m_rect{};
};
