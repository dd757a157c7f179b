#include "hosting/CPlugin2.h"

#include "catalogue/IPlug.h"
#include "catalogue/Module_Info_Plugin.h"
#include "document/IKvDocument.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "gui/Notifier.h"
#include "gui/VisualObject.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/CodePages.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// The GUI dispatcher's opcodes.
enum GuiOpcode : int32_t
{
    kGuiOpen = 0,
    kGuiClose = 1,
    kGuiPaint = 2,
    kGuiLButtonDown = 3,
    kGuiLButtonUp = 4,
    kGuiMouseMove = 5,
    kGuiMessage = 6,
    kGuiShown = 8,
    kGuiHidden = 9,
    kGuiIdle = 10,
};

// Messages larger than this from the audio half are damage, not data.
constexpr int32_t kMaxMessageSize = 1 << 20;
} // namespace

CPlugin2::CPlugin2(Module_Info* moduleType)
    : CPlugin(moduleType), hasOwnerDrawn(static_cast<CDocOb*>(this), false)
{
}

CPlugin2::~CPlugin2()
{
    CancelIdle();
    Dispatch(kGuiClose);
    m_gui = nullptr;
}

CUG* CPlugin2::Create(Module_Info* type)
{
    return new CPlugin2(type);
}

void CPlugin2::Serialize(CArchive& ar)
{
    CPlugin::Serialize(ar);
    ReadOwnRecord(ar);
}

void CPlugin2::ReadOwnRecord(CArchive& ar)
{
    DocRect rect;
    ar >> rect.left >> rect.top >> rect.right >> rect.bottom;
    m_panelRect = rect;
}

void CPlugin2::Initialise(bool loadedFromFile)
{
    CPlugin::Initialise(loadedFromFile);
    auto* type = dynamic_cast<Module_Info_Plugin*>(GetModuleType());
    if (m_gui != nullptr || type == nullptr || !type->HoldsLoadedDll())
    {
        return;
    }
    auto makeModule = reinterpret_cast<Sdk2MakeModuleFunction>(type->Symbol("makeModule"));
    if (makeModule == nullptr)
    {
        return;
    }
    auto* record = static_cast<Sdk2GuiRecord*>(makeModule(type->GetModuleIndex(), 2, &GuiCallback, this));
    if (record == nullptr || record->magic != kSdk2GuiMagic || record->dispatcher == nullptr)
    {
        return;
    }
    // The module may call back before it returns the record, so the record is tied to us here too.
    record->hostPointer = this;
    m_gui = record;
    Dispatch(kGuiOpen, loadedFromFile ? 1 : 0);
}

DocRect CPlugin2::GetRect(int32_t view) const
{
    return view == kPanelView ? m_panelRect : CPlugin::GetRect(view);
}

void CPlugin2::SetRect(int32_t view, const DocRect& rect)
{
    if (view != kPanelView)
    {
        CPlugin::SetRect(view, rect);
        return;
    }
    if (rect != m_panelRect)
    {
        m_panelRect = rect;
        NotifyAll(kNotifyRectChanged, view);
    }
}

void CPlugin2::BuildPanelObjects(CVisualOb* group, intptr_t argument)
{
    if (group != nullptr && group->GetViewType() == kPanelView && m_defaultSize.cx == 0)
    {
        return;
    }
    CPlugin::BuildPanelObjects(group, argument);
}

void CPlugin2::BuildPanelContents(CVisualOb* view, intptr_t argument)
{
    CPlugin::BuildPanelContents(view, argument);
    if (m_defaultSize.cx <= 0 || view == nullptr)
    {
        return;
    }
    if (view->GetViewType() != kPanelView && (m_panelFlags & 0x2) != 0)
    {
        return;
    }
    if ((m_panelFlags & 0x1) != 0)
    {
        view->SetFlags(0x22, true);
    }
    CreateVisual(view);
}

void CPlugin2::OnMessage(int32_t messageId, my_input_stream& stream)
{
    if (messageId != QueueMessageId::sdk)
    {
        CPlugin::OnMessage(messageId, stream);
        return;
    }
    const int32_t id = stream.ReadInt32();
    const int32_t size = stream.ReadInt32();
    const int32_t remaining = stream.Remaining();
    if (size < 0 || size > kMaxMessageSize || (remaining >= 0 && size > remaining))
    {
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!bytes.empty())
    {
        stream.Read(bytes.data(), size);
    }
    Dispatch(kGuiMessage, size, id, bytes.data());
}

bool CPlugin2::OnIdle()
{
    return m_gui != nullptr && Dispatch(kGuiIdle) != 0;
}

CPlugin2::AreaInfo CPlugin2::AreaOf(CVisualOb* visual)
{
    const CRect rect = visual != nullptr ? visual->GetRect() : CRect{};
    return AreaInfo{rect.Width(), rect.Height(), visual};
}

void CPlugin2::SendMouse(int32_t opcode, CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    AreaInfo area = AreaOf(visual);
    float flagBits = 0.0f;
    std::memcpy(&flagBits, &flags, sizeof flagBits);
    Dispatch(opcode, x, y, &area, flagBits);
}

void CPlugin2::OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    SendMouse(kGuiLButtonDown, visual, flags, x, y);
}

void CPlugin2::OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    SendMouse(kGuiLButtonUp, visual, flags, x, y);
}

void CPlugin2::OnMouseMove(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    SendMouse(kGuiMouseMove, visual, flags, x, y);
}

void CPlugin2::OnPaint(CVisualOb* visual, CDC& dc)
{
    AreaInfo area = AreaOf(visual);
    Dispatch(kGuiPaint, reinterpret_cast<intptr_t>(&dc), 0, &area);
}

void CPlugin2::OnShow(CVisualOb* visual)
{
    AreaInfo area = AreaOf(visual);
    Dispatch(kGuiShown, 0, 0, &area);
}

void CPlugin2::OnHide(CVisualOb* visual)
{
    AreaInfo area = AreaOf(visual);
    Dispatch(kGuiHidden, 0, 0, &area);
}

intptr_t CPlugin2::Dispatch(int32_t opcode, intptr_t index, intptr_t value, void* pointer, float option)
{
    if (m_gui == nullptr)
    {
        return 0;
    }
    return m_gui->dispatcher(m_gui, opcode, index, value, pointer, option);
}

intptr_t CPlugin2::GuiCallback(void* record, int32_t opcode, intptr_t index, intptr_t value, void* pointer,
                               float option)
{
    auto* gui = static_cast<Sdk2GuiRecord*>(record);
    if (gui == nullptr || gui->hostPointer == nullptr)
    {
        return 0;
    }
    auto* self = static_cast<CPlugin2*>(gui->hostPointer);
    // A record the module made up itself does not reach the object.
    if (self->m_gui != nullptr && self->m_gui != gui)
    {
        return 0;
    }
    try
    {
        return self->OnCallback(opcode, index, value, pointer, option);
    }
    catch (...)
    {
        return 0;
    }
}

intptr_t CPlugin2::OnCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer, float /*option*/)
{
    auto plugAt = [this](intptr_t position) -> IPlug*
    { return position >= 0 ? GetPlug(size_t(position)) : nullptr; };
    switch (opcode)
    {
        case 0:
            NotifyAll(kNotifyRedraw, 0);
            return 0;
        case 1:
            return Handle();
        case 2:
            // For the audio half: id, size, bytes; nothing is sent while no engine runs.
            if (IsDspRunning() && index >= 0 && index <= kMaxMessageSize &&
                (index == 0 || pointer != nullptr))
            {
                std::vector<uint8_t> payload(size_t(index) + 8);
                const int32_t id = int32_t(value);
                const int32_t size = int32_t(index);
                std::memcpy(payload.data(), &id, 4);
                std::memcpy(payload.data() + 4, &size, 4);
                if (size > 0)
                {
                    std::memcpy(payload.data() + 8, pointer, size_t(size));
                }
                GetDocument()->GetHost()->SendToDsp(Handle(), QueueMessageId::sdk, payload);
            }
            return 0;
        case 3:
            m_defaultSize =
                CSize{int32_t(std::max<intptr_t>(index, 0)), int32_t(std::max<intptr_t>(value, 0))};
            return 0;
        case 4:
            m_panelFlags = index >= 1 ? (m_panelFlags | 0x1) : (m_panelFlags & ~0x1);
            return 0;
        case 5:
            return intptr_t(GetPlugCount());
        case 7:
        {
            IPlug* plug = plugAt(index);
            m_textResult = plug != nullptr ? WStringToAnsiString(plug->GetValueText()) : std::string();
            return reinterpret_cast<intptr_t>(m_textResult.c_str());
        }
        case 11:
            m_wantsOwnWindow = index != 0;
            return 0;
        case 13:
            m_panelFlags = int32_t(index);
            return 0;
        case 14:
            return plugAt(index) == nullptr ? 1 : 0;
        case 17:
        {
            IPlug* plug = plugAt(index);
            const std::wstring name = plug != nullptr ? plug->GetName() : std::wstring();
            if (value == 0)
            {
                return intptr_t(name.size() + 1);
            }
            if (pointer == nullptr || value < 0)
            {
                return 0;
            }
            // At most value characters, the terminator among them.
            auto* out = static_cast<wchar_t*>(pointer);
            const size_t count = std::min(name.size(), size_t(value) - 1);
            std::copy_n(name.begin(), count, out);
            out[count] = L'\0';
            return 0;
        }
        case 22:
            if (index != 0)
            {
                RequestIdle();
            }
            else
            {
                CancelIdle();
            }
            return 0;
        case 25:
            return 2;
        default:
            return 0;
    }
}
