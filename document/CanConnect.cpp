/*
 * Decides whether a wire may join two plugs and, on refusal, which text to show. The overload for
 * document plugs takes a snapshot of each end and passes both to the rule test, which works from
 * those values and alreadyConnected alone. The tests run in a fixed order and the first failure
 * returns, so a pair that breaks several rules reports just the earliest.
 */
#include "document/CanConnect.h"

#include "catalogue/IPlug.h"
#include "core/EnumList.h"
#include "document/CPlug4.h"

bool CanConnect(const ConnectionEnd& a, const ConnectionEnd& b, bool alreadyConnected, std::wstring& message)
{
    message.clear();
    if (a.plug == b.plug)
    {
        return false;
    }
    if (a.owner == b.owner)
    {
        message = connect_message::kToItself;
        return false;
    }
    // One spare end is enough to skip the direction, datatype and GUI tests; the wire limits and
    // list test below still apply.
    if (!a.spareIo && !b.spareIo)
    {
        if (a.direction == b.direction)
        {
            message = connect_message::kSameDirection;
            return false;
        }
        if (a.datatype != b.datatype)
        {
            message = connect_message::kDifferentTypes;
            return false;
        }
        if (a.gui != b.gui)
        {
            message = connect_message::kGuiToDsp;
            return false;
        }
    }
    if (!a.acceptsAnotherWire)
    {
        message = connect_message::kOneOutput;
        return false;
    }
    if (!b.acceptsAnotherWire)
    {
        message = connect_message::kOneInput;
        return false;
    }
    if (b.datatype == 0)
    {
        // The output lists the choices (for GUI plugs the input does); an input that already has
        // its list from a wire must keep the same ids in the same order.
        const bool aLists = (a.direction == 1) != a.gui;
        // Direction 1 without gui gives true, so a lists; direction 1 with gui gives false, so b
        // does.
        const ConnectionEnd& listing = aLists ? a : b;
        const ConnectionEnd& other = aLists ? b : a;
        // While the listing end has no wire, differing lists are no obstacle.
        if (listing.wired && other.lacksFlag4000 && !EnumListsEqual(a.effectiveList, b.effectiveList))
        {
            message = connect_message::kListsDiffer;
            return false;
        }
    }
    if (alreadyConnected)
    {
        message = connect_message::kAlreadyConnected;
        return false;
    }
    return true;
}

ConnectionEnd DescribeConnectionEnd(IPlug* plug)
{
    ConnectionEnd end;
    end.plug = plug;
    end.owner = plug->GetOwner();
    end.direction = plug->GetDirection();
    end.datatype = plug->GetDatatype();
    end.gui = plug->IsGuiPlug();
    if (auto* io = dynamic_cast<CPlugIO4*>(plug))
    {
        const CPlugIO4* partner = io->GetPartner();
        // A missing partner counts as unwired.
        end.spareIo = io->GetWireCount() == 0 && (partner == nullptr || partner->GetWireCount() == 0);
    }
    end.acceptsAnotherWire = plug->AcceptsAnotherWire();
    end.wired = plug->GetWireCount() > 0;
    end.lacksFlag4000 = plug->LacksFlag4000();
    if (end.datatype == 0)
    {
        end.effectiveList = plug->GetEffectiveList();
    }
    return end;
}

bool CanConnect(IPlug* a, IPlug* b, std::wstring& message)
{
    // Must come first, since DescribeConnectionEnd dereferences its plug unchecked; this refusal
    // carries no text.
    if (a == nullptr || b == nullptr)
    {
        message.clear();
        return false;
    }
    return CanConnect(DescribeConnectionEnd(a), DescribeConnectionEnd(b), a->IsConnectedTo(b), message);
}
