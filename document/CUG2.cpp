#include "document/CUG2.h"

#include "catalogue/Module_Info.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "platform/mfc/CArchive.h"

#include <algorithm>

CUG2::~CUG2()
{
    // The visuals belong to the panel; they only stop pointing back here.
    for (CVisualOb* visual : m_visuals)
    {
        visual->SetOwner(nullptr);
    }
}

CUG* CreateCug2DocObject(Module_Info* moduleType)
{
    return new CUG2(moduleType);
}

void CUG2::Serialize(CArchive& ar)
{
    CUG::Serialize(ar);
    m_panelRect = ReadPanelRect(ar);
}

void CUG2::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view == nullptr || m_moduleType == nullptr)
    {
        return;
    }
    CVisualOb* gui = m_moduleType->CreateGuiObject();
    if (gui == nullptr)
    {
        return;
    }
    // The panel has no grab frames yet, so a view object is never one.
    if ((GetModuleFlags() & kModuleFlagShowOnPanel) != 0 && view->GetViewType() == kPanelView)
    {
        gui->SetId(2);
        CVisualOb* at = view;
        while (dynamic_cast<CGroup*>(at) == nullptr && at->GetParent() != nullptr)
        {
            at = at->GetParent();
        }
        if (auto* group = dynamic_cast<CGroup*>(at))
        {
            group->InsertChild(gui);
        }
        else
        {
            at->AddChild(gui);
        }
    }
    else
    {
        view->AddChild(gui);
    }
    m_visuals.push_back(gui);
    gui->SetOwner(this);
}

void CUG2::OnVisualDestroyed(CVisualOb* visual)
{
    m_visuals.erase(std::remove(m_visuals.begin(), m_visuals.end(), visual), m_visuals.end());
}

void CUG2::OnMessage(int32_t messageId, my_input_stream& stream)
{
    if (messageId != QueueMessageId::sdk)
    {
        CUG::OnMessage(messageId, stream);
        return;
    }
    SdkMessageNotice notice;
    notice.id = stream.ReadInt32();
    notice.size = stream.ReadInt32();
    const int32_t remaining = stream.Remaining();
    // A size the message cannot hold is damage from the other side: nothing is passed on.
    if (notice.size < 0 || (remaining >= 0 && notice.size > remaining))
    {
        return;
    }
    std::vector<uint8_t> buffer(size_t(notice.size));
    if (!buffer.empty())
    {
        stream.Read(buffer.data(), notice.size);
    }
    notice.data = buffer.data();
    NotifyAll(kNotifySdkMessage, reinterpret_cast<intptr_t>(&notice));
}
