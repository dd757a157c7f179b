#pragma once

#include "core/Iterator.h"

#include <cstddef>
#include <list>
#include <vector>

class CContainer;
class CDocOb;
class CLine2;
class IPlug;

// The children of one container, in child-list order (modules, then wires).
class it_doc_ob : public GenericIterator<CDocOb*>
{
public:
    explicit it_doc_ob(CContainer* container);
    void First() override;
    void Next() override;
    bool IsDone() const override;
    CDocOb* const& Current() const override { return *m_position; }

private:
    CContainer* m_container;
    std::list<CDocOb*>::const_iterator m_position;
    bool m_started = false;
};

// Every descendant of a container, pre-order: a container comes before its children.
class it_doc_ob_recursive : public GenericIterator<CDocOb*>
{
public:
    explicit it_doc_ob_recursive(CContainer* root);
    ~it_doc_ob_recursive() override;
    void First() override;
    void Next() override;
    bool IsDone() const override { return m_stack.empty(); }
    CDocOb* const& Current() const override { return m_stack.back()->Current(); }

private:
    void Clear();
    void PopDone();

    CContainer* m_root;
    std::vector<it_doc_ob*> m_stack;
};

// The plugs a plug reaches through its wires, depth first, passing through paired container IO plugs to
// the plugs wired on the other side of the boundary; IO plugs themselves are never reported.
class it_plug_destinations : public GenericIterator<IPlug*>
{
public:
    explicit it_plug_destinations(IPlug* start);
    ~it_plug_destinations() override = default;
    void First() override;
    void Next() override;
    bool IsDone() const override { return m_stack.empty(); }
    IPlug* const& Current() const override { return m_stack.back().found; }

private:
    struct Frame
    {
        IPlug* plug;
        size_t position;
        IPlug* found;
    };
    void PushFrame(IPlug* plug);
    void TakeWire(Frame& frame);
    void Settle();

    IPlug* m_start;
    std::vector<Frame> m_stack;
};
