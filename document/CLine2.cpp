/*
 * Joins two plugs and keeps the links in both directions in step: the constructor enters the wire
 * at both plugs, and the destructor takes it out of both before telling them. In a load, reading a
 * plug can make it list this wire before the wire knows its ends, so NoteListedBy collects such
 * plugs and Serialize checks them once both ends are read. The bend points are edited by positions
 * that count from 1.
 */
#include "document/CLine2.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "core/FileVersion.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "document/CContainer.h"
#include "document/CPlug4.h"
#include "document/DocumentLoadTracker.h"
#include "document/ProjectLoadError.h"
#include "platform/mfc/CArchive.h"

#include <algorithm>

const LibraryModuleRecord CLine2::kRegistration = {L"Line", StringId::kShared, StringId::kShared, nullptr,
                                                   kModuleFlagListsOwnPins | kModuleFlagStructureView};

CLine2::CLine2(IPlug* a, IPlug* b) : CDocOb(ModuleRegistry::Instance().Find(L"Line"))
{
    // The plugs may come in either order: if a has direction 0 and b has direction 1, b becomes
    // the source. When both have direction 1, b is the source too.
    if ((a->GetDirection() == 1 || a->IsPartnerUnused()) && b->GetDirection() != 1)
    {
        m_from = a;
        m_to = b;
    }
    else
    {
        m_from = b;
        m_to = a;
    }
    m_from->AddWire(this);
    m_to->AddWire(this);
}

CLine2::~CLine2()
{
    if (CContainer* holder = GetHolder())
    {
        holder->RemoveChild(this);
    }
    NotifyAndDetachAll(kNotifyDestroyed);
    // A record that failed before its ends were read leaves the plugs that listed it holding it.
    for (IPlug* plug : m_listedBy)
    {
        if (auto* listing = dynamic_cast<CPlug4*>(plug))
        {
            listing->ForgetWire(this);
        }
    }
    IPlug* from = m_from;
    IPlug* to = m_to;
    // The ends still point at their plugs here: a GUI input learns that it was the destination.
    if (from)
    {
        from->RemoveWire(this);
    }
    // A wire with the same plug at both ends is removed from it once.
    if (to && to != from)
    {
        to->RemoveWire(this);
    }
    // Cleared before the OnWireRemoved calls, so code reached from them finds a wire without ends.
    m_from = nullptr;
    m_to = nullptr;
    // Either plug may go away when it becomes a surplus duplicate: tell the destination last, after
    // the source is done with.
    if (from)
    {
        from->OnWireRemoved();
    }
    if (to && to != from)
    {
        to->OnWireRemoved();
    }
}

void CLine2::Serialize(CArchive& ar)
{
    m_reading = true;
    CDocOb::Serialize(ar);
    auto readPlug = [&ar]() -> IPlug*
    {
        bool created = false;
        // No class is demanded here, so that an object of the wrong kind gets the project's own
        // error below; a stored null simply gives a missing end.
        CObject* object = ar.ReadObject(nullptr, &created);
        if (object == nullptr)
        {
            return nullptr;
        }
        auto* plug = dynamic_cast<CPlug4*>(object);
        if (plug == nullptr)
        {
            DocumentLoadTracker::DropMisplaced(object, created);
            throw ProjectLoadError(L"The project is damaged: a wire ends at something that is not a plug.");
        }
        return plug;
    };
    m_from = readPlug();
    m_to = readPlug();
    // From here NoteListedBy checks a plug at once instead of collecting it.
    m_endsRead = true;
    for (IPlug* end : {m_from, m_to})
    {
        if (auto* plug = dynamic_cast<CPlug4*>(end))
        {
            plug->ListWireWhileLoading(this);
        }
    }
    std::vector<IPlug*> listedBy;
    // Emptying the member keeps the destructor from visiting these plugs again if the check below
    // throws.
    listedBy.swap(m_listedBy);
    for (IPlug* plug : listedBy)
    {
        if (plug != m_from && plug != m_to)
        {
            // Leave no plug holding this wire before it is thrown away with the failed record.
            for (IPlug* other : listedBy)
            {
                if (other != m_from && other != m_to)
                {
                    if (auto* p = dynamic_cast<CPlug4*>(other))
                    {
                        p->ForgetWire(this);
                    }
                }
            }
            // Both ends are known and this plug is neither, so the call throws and the loop goes
            // no further.
            NoteListedBy(plug);
        }
    }
    // Bends are stored from version 118900 on; older wires keep an empty list.
    if (GetFileVersion() > 118899)
    {
        int32_t count = 0;
        ar >> count;
        if (count < 0)
        {
            throw ProjectLoadError(L"The project is damaged: a wire stores a negative number of bends.");
        }
        for (int32_t i = 0; i < count; ++i)
        {
            DocPoint p;
            ar >> p.x >> p.y;
            m_bendPoints.push_back(p);
        }
    }
    m_reading = false;
}

void CLine2::NoteListedBy(IPlug* plug)
{
    if (!m_endsRead)
    {
        m_listedBy.push_back(plug);
        return;
    }
    if (plug != m_from && plug != m_to)
    {
        throw ProjectLoadError(L"The project is damaged: a plug lists a wire that does not end at it.");
    }
}

void CLine2::OffsetRect(int32_t view, int32_t dx, int32_t dy)
{
    // The wire has one rectangle for all views; the view number is only passed on to the watchers.
    m_rect = m_rect.Offset(dx, dy);
    for (DocPoint& p : m_bendPoints)
    {
        p = p.Offset(dx, dy);
    }
    NotifyAll(kNotifyRectChanged, view);
}

void CLine2::DetachPlug(IPlug* plug)
{
    // Any plug other than the source clears the destination, so pass only one of the two ends. The
    // plug itself is not told.
    if (plug == m_from)
    {
        m_from = nullptr;
    }
    else
    {
        m_to = nullptr;
    }
}

void CLine2::ReattachToPlugs()
{
    if (m_from)
    {
        m_from->AddWire(this);
    }
    if (m_to)
    {
        m_to->AddWire(this);
    }
}

void CLine2::InsertBendPoint(size_t position, int32_t x, int32_t y)
{
    // With two bends, positions 0 and 1 insert before the first, 2 between them, and 3 or more
    // appends. Zero is handled apart because the unsigned subtraction would wrap.
    const size_t index = position == 0 ? 0 : position - 1;
    if (index >= m_bendPoints.size())
    {
        m_bendPoints.push_back({x, y});
    }
    else
    {
        m_bendPoints.insert(m_bendPoints.begin() + std::ptrdiff_t(index), DocPoint{x, y});
    }
}

void CLine2::SetBendPoint(size_t position, double x, double y)
{
    if (position >= 1 && position <= m_bendPoints.size())
    {
        // Fractions are cut towards zero: 12.9 becomes 12 and -3.7 becomes -3.
        m_bendPoints[position - 1] = {int32_t(x), int32_t(y)};
    }
}

void CLine2::RemoveBendPoint(size_t position)
{
    // Positions outside the list are ignored. After a removal the later bends move down by one, so
    // the old position 3 becomes 2.
    if (position >= 1 && position <= m_bendPoints.size())
    {
        m_bendPoints.erase(m_bendPoints.begin() + std::ptrdiff_t(position - 1));
    }
}
