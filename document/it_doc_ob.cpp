/*
 * Walks a container's children, its whole subtree, or the plugs reachable over wires. The two deep
 * walks keep their own stack, whose top is the current position; an empty stack means the walk is
 * done. First must run before Current, and PopDone or Settle then moves on to the next entry worth
 * reporting. Positions refer to the live lists, so the current child must not be removed during a
 * walk.
 */
#include "document/it_doc_ob.h"

#include "document/CContainer.h"
#include "document/CLine2.h"
#include "document/CPlug4.h"

it_doc_ob::it_doc_ob(CContainer* container) : m_container(container) {}

void it_doc_ob::First()
{
    m_position = m_container->GetChildren().begin();
    m_started = true;
}

void it_doc_ob::Next()
{
    ++m_position;
}

bool it_doc_ob::IsDone() const
{
    // Before First the position belongs to no list and must not be compared, so the flag is tested
    // first.
    return !m_started || m_position == m_container->GetChildren().end();
}

it_doc_ob_recursive::it_doc_ob_recursive(CContainer* root) : m_root(root) {}

it_doc_ob_recursive::~it_doc_ob_recursive()
{
    Clear();
}

void it_doc_ob_recursive::Clear()
{
    for (it_doc_ob* it : m_stack)
    {
        delete it;
    }
    m_stack.clear();
}

void it_doc_ob_recursive::First()
{
    Clear();
    m_stack.push_back(new it_doc_ob(m_root));
    m_stack.back()->First();
    PopDone();
}

void it_doc_ob_recursive::Next()
{
    if (m_stack.empty())
    {
        return;
    }
    // The parent level stays on the container while its children are walked; PopDone moves it on
    // afterwards. An empty container is done at once and is popped in the same call.
    if (auto* container = dynamic_cast<CContainer*>(Current()))
    {
        m_stack.push_back(new it_doc_ob(container));
        m_stack.back()->First();
    }
    else
    {
        m_stack.back()->Next();
    }
    PopDone();
}

void it_doc_ob_recursive::PopDone()
{
    while (!m_stack.empty() && m_stack.back()->IsDone())
    {
        delete m_stack.back();
        m_stack.pop_back();
        if (m_stack.empty())
        {
            return;
        }
        m_stack.back()->Next();
    }
}

it_plug_destinations::it_plug_destinations(IPlug* start) : m_start(start) {}

void it_plug_destinations::PushFrame(IPlug* plug)
{
    m_stack.push_back(Frame{plug, 0, nullptr});
    TakeWire(m_stack.back());
}

void it_plug_destinations::TakeWire(Frame& frame)
{
    const std::vector<CLine2*>& wires = frame.plug->GetWires();
    if (frame.position >= wires.size())
    {
        frame.found = nullptr;
        return;
    }
    // The position already points past the wire taken, so a later call continues with the next
    // one. Either end of the wire may be this plug.
    CLine2* wire = wires[frame.position++];
    frame.found = wire->GetFrom() == frame.plug ? wire->GetTo() : wire->GetFrom();
    if (frame.found == nullptr)
    {
        // A wire that lost an end leads nowhere; take the next one.
        TakeWire(frame);
    }
}

void it_plug_destinations::First()
{
    m_stack.clear();
    if (m_start)
    {
        PushFrame(m_start);
        Settle();
    }
}

void it_plug_destinations::Next()
{
    if (m_stack.empty())
    {
        return;
    }
    TakeWire(m_stack.back());
    Settle();
}

void it_plug_destinations::Settle()
{
    // Each frame visits each of its wires once and a partner pair is entered only from its other side,
    // but a damaged project could pair IO plugs in a loop; the depth bound stops such a walk.
    constexpr size_t kMaxDepth = 4096;
    while (!m_stack.empty())
    {
        Frame& top = m_stack.back();
        // This plug's wires are used up, so the walk resumes with the next wire of the plug below
        // it.
        if (top.found == nullptr)
        {
            m_stack.pop_back();
            if (m_stack.empty())
            {
                return;
            }
            TakeWire(m_stack.back());
            continue;
        }
        auto* io = dynamic_cast<CPlugIO4*>(top.found);
        if (io == nullptr)
        {
            return;
        }
        if (io->GetPartner() && m_stack.size() < kMaxDepth)
        {
            // The push may move the stack's storage and leave top dangling, so the loop fetches it
            // again.
            PushFrame(io->GetPartner());
            continue;
        }
        // An IO plug without a partner, or one at the depth bound, is skipped.
        TakeWire(top);
    }
}
