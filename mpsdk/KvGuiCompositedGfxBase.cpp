/*
 * Gives a GUI half default answers to the host's calls, so a derived module overrides just what it
 * needs. Sizing, placement and pointer calls come in from the host; capture and repaint requests
 * go out through the host interface obtained at construction and held until destruction. Arrange
 * stores the rectangle that the size accessors read.
 */
#include "mpsdk/KvGuiCompositedGfxBase.h"

using namespace gmpi;

namespace
{
int32_t Clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}
} // namespace

KvGuiCompositedGfxBase::KvGuiCompositedGfxBase(IMpUnknown* host)
    : MpGuiBase(host), m_graphicsHost(static_cast<IKvGraphicsHostComposited*>(
                           RequireHostFace(host, kIidKvGraphicsHostComposited)))
{
}

KvGuiCompositedGfxBase::~KvGuiCompositedGfxBase()
{
    // Balances the reference obtained with the interface in the constructor.
    m_graphicsHost->Release();
}

int32_t KvGuiCompositedGfxBase::QueryInterface(const InterfaceId* iid, void** returnInterface)
{
    // The cast selects the base whose table matches this id; null arguments and other ids go to
    // MpGuiBase.
    if (iid != nullptr && returnInterface != nullptr && *iid == kIidKvGraphicsComposited)
    {
        *returnInterface = static_cast<IKvGraphicsComposited*>(this);
        AddRef();
        return kResultOk;
    }
    return MpGuiBase::QueryInterface(iid, returnInterface);
}

int32_t KvGuiCompositedGfxBase::Paint(MpDeviceContext)
{
    return kResultOk;
}

// An offer of 300 by 10 is answered with 100 by 15.
int32_t KvGuiCompositedGfxBase::Measure(int32_t availableWidth, int32_t availableHeight, MpSize* returnSize)
{
    if (returnSize == nullptr)
    {
        return kResultFail;
    }
    *returnSize = MpSize{Clamp(availableWidth, 15, 100), Clamp(availableHeight, 15, 100)};
    return kResultOk;
}

int32_t KvGuiCompositedGfxBase::Arrange(int32_t top, int32_t bottom, int32_t left, int32_t right)
{
    // MpRect's field order differs from the argument order, hence the reordering.
    m_rect = MpRect{left, top, right, bottom};
    return kResultOk;
}

int32_t KvGuiCompositedGfxBase::Shown()
{
    return kResultOk;
}

int32_t KvGuiCompositedGfxBase::Hidden()
{
    return kResultOk;
}

int32_t KvGuiCompositedGfxBase::PointerDown(int32_t, int32_t, int32_t)
{
    return kResultOk;
}

int32_t KvGuiCompositedGfxBase::PointerMove(int32_t, int32_t, int32_t)
{
    return kResultOk;
}

int32_t KvGuiCompositedGfxBase::PointerUp(int32_t, int32_t, int32_t)
{
    return kResultOk;
}

void KvGuiCompositedGfxBase::SetCapture()
{
    m_graphicsHost->SetCapture();
}

void KvGuiCompositedGfxBase::ReleaseCapture()
{
    m_graphicsHost->ReleaseCapture();
}

bool KvGuiCompositedGfxBase::GetCapture() const
{
    // Stays 0, read as not captured, if the host fails without writing.
    int32_t held = 0;
    m_graphicsHost->GetCapture(&held);
    return held != 0;
}

void KvGuiCompositedGfxBase::InvalidateRect(const MpRect* rect)
{
    m_graphicsHost->InvalidateRect(rect);
}
