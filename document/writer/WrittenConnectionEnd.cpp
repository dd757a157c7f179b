/*
 * Works out how a plug of the patch being written looks to the connection test. An ordinary plug
 * is answered from its description, a container plug from its own fields, and for GUI side and
 * list items by following the first wire on its side or its partner's. Nothing is cached: the
 * result holds for the wires present at the call and must be made anew after wiring changes.
 */
#include "document/writer/WrittenConnectionEnd.h"

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "document/writer/LineRecordWriter.h"

#include <string>

namespace project_writer
{
// The wire must be a LineRecordWriter, since the cast is not checked at run time, and p must be
// one of its ends: for a plug at neither end the result is from.
const ProjectWriter::Plug* OtherEnd(const ProjectWriter::Plug* p, const CObject* w)
{
    const auto* wire = static_cast<const LineRecordWriter*>(w);
    return wire->from == p ? wire->to : wire->from;
}

namespace
{
// Ends the walk when container plugs are wired in a loop: hops 0 to 8 are looked at, the ninth
// gives up with false or an empty list.
constexpr int kMaxHops = 8;

int32_t WrittenDirection(const ProjectWriter::Plug* p)
{
    return p->io ? p->direction : p->description->GetDirection();
}

int32_t WrittenDatatype(const ProjectWriter::Plug* p)
{
    return p->io ? p->datatype : p->description->GetDatatype();
}

std::wstring WrittenName(const ProjectWriter::Plug* p)
{
    // The decorator nearest the head wins when several carry a name.
    for (const auto& d : p->decorators)
    {
        if (d->kind == PlugDecoratorRecordWriter::Namable)
        {
            return d->text;
        }
    }
    return p->description->GetName();
}

// A container plug is a GUI plug when what it reaches first, on its side or else through its partner, is.
bool WrittenIsGui(const ProjectWriter::Plug* p, int hops = 0)
{
    if (!p->io)
    {
        return (p->description->GetFlags() & kPinFlagGuiPin) != 0;
    }
    if (hops > kMaxHops)
    {
        return false;
    }
    if (!p->wires.empty())
    {
        return WrittenIsGui(OtherEnd(p, p->wires.front()), hops + 1);
    }
    if (p->partner != nullptr && !p->partner->wires.empty())
    {
        return WrittenIsGui(OtherEnd(p->partner, p->partner->wires.front()), hops + 1);
    }
    return false;
}

// An empty result means that no list was reached: an unwired end or too many hops.
std::wstring WrittenEffectiveList(const ProjectWriter::Plug* p, int hops = 0)
{
    if (hops > kMaxHops)
    {
        return {};
    }
    if (p->io)
    {
        if (!p->wires.empty())
        {
            return WrittenEffectiveList(OtherEnd(p, p->wires.front()), hops + 1);
        }
        if (p->partner != nullptr && !p->partner->wires.empty())
        {
            return WrittenEffectiveList(OtherEnd(p->partner, p->partner->wires.front()), hops + 1);
        }
        return {};
    }
    const InterfaceObject* d = p->description;
    const int32_t direction = d->GetDirection();
    // True for an output with the flag and for an input without it. In the other two cases the
    // value belongs to the far end of the wire.
    const bool ownsValue = ((d->GetFlags() & kPinFlagValueOnOutput) != 0) == (direction == 1);
    const bool autoList =
        WrittenIsGui(p) ? (d->GetFlags() & kPinFlagAutoEnumList) != 0 : d->GetListText() == L"{AUTO}";
    // An input with an automatic list has no items of its own and takes them from its first wire
    // below.
    if (ownsValue && !(direction == 0 && autoList))
    {
        if (!autoList)
        {
            return d->GetListText();
        }
        // The names of the module's wired duplicating plugs.
        std::wstring names;
        for (const ProjectWriter::Plug* other : p->owner->plugs)
        {
            if (!other->io && (other->description->GetFlags() & kPinFlagAutoDuplicate) != 0 &&
                !other->wires.empty())
            {
                names += (names.empty() ? L"" : L",") + WrittenName(other);
            }
        }
        return names.empty() ? L"<none>" : names;
    }
    if (!p->wires.empty())
    {
        return WrittenEffectiveList(OtherEnd(p, p->wires.front()), hops + 1);
    }
    return {};
}
} // namespace

ConnectionEnd WrittenConnectionEnd(const ProjectWriter::Plug* p)
{
    ConnectionEnd end;
    end.plug = p;
    end.owner = p->owner;
    end.direction = WrittenDirection(p);
    end.datatype = WrittenDatatype(p);
    end.gui = WrittenIsGui(p);
    // A container plug is spare only while both its own side and its partner's are unwired.
    end.spareIo = p->io && p->wires.empty() && (p->partner == nullptr || p->partner->wires.empty());
    // Audio and MIDI inputs sum or merge; other inputs take one wire; outputs feed any number.
    end.acceptsAnotherWire =
        p->wires.empty() || end.datatype == DT_AUDIO || end.datatype == DT_MIDI || end.direction == 1;
    end.wired = !p->wires.empty();
    // io is tested first so that a container plug's description is not read.
    end.lacksFlag4000 = p->io || (p->description->GetFlags() & kPinFlag4000) == 0;
    // Only an enum needs the walk for its items; for other datatypes effectiveList keeps its
    // initial value.
    if (end.datatype == DT_ENUM)
    {
        end.effectiveList = WrittenEffectiveList(p);
    }
    return end;
}
} // namespace project_writer
