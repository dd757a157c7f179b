/*
 * Finds a shortest loop from a module through its output wires back to itself and turns it into
 * names and handles. Each pass over the search tree looks one wire further, until a wire leads
 * back to the start or a pass adds no module. The path is then read from the hit up through the
 * parent links.
 */
#include "engine/FeedbackPath.h"

#include "catalogue/Module_Info.h"
#include "engine/UPlug.h"
#include "engine/ug_base.h"

#include <memory>
#include <set>

namespace
{
// Pass 0 reads the start's own wires, so the longest loop found has 101 modules.
constexpr int kMaxPasses = 101;

struct Node
{
    ug_base* module;
    Node* parent;
    // Held by pointer so that a child's address, which its own children keep as parent, survives
    // growth of this vector.
    std::vector<std::unique_ptr<Node>> children;
    bool expanded = false;
};

class Search
{
public:
    explicit Search(ug_base* start) : start(start), root{start, nullptr, {}, false} { seen.insert(start); }

    Node* Pass() { return Visit(root); }
    Node& Root() { return root; }
    bool Growing() const { return grew; }
    void ResetGrowth() { grew = false; }

private:
    Node* Visit(Node& node)
    {
        // Only nodes expanded in an earlier pass are descended into; a node expanded now leaves
        // its new children for the next pass, which keeps the search breadth-first.
        if (node.expanded)
        {
            for (auto& child : node.children)
            {
                if (Node* hit = Visit(*child))
                    return hit;
            }
            return nullptr;
        }
        node.expanded = true;
        for (UPlug* pin : node.module->pins)
        {
            if (!pin->IsOutput())
                continue;
            for (UPlugConnection* wire : pin->connections)
            {
                ug_base* destination = wire->to->owner;
                if (destination == start)
                    return &node;
                // A module already in the tree is reached no sooner through another way: leaving it out
                // keeps the tree linear in the graph's size and finds the same first path.
                if (seen.insert(destination).second)
                {
                    node.children.push_back(std::make_unique<Node>(Node{destination, &node, {}, false}));
                    grew = true;
                }
            }
        }
        return nullptr;
    }

    ug_base* start;
    Node root;
    std::set<const ug_base*> seen;
    bool grew = false;
};
} // namespace

std::wstring FeedbackModuleName(const ug_base* module)
{
    if (module->ModuleInfo() == nullptr)
        return std::wstring();
    std::wstring name = module->ModuleInfo()->GetName();
    if (name.empty())
        name = module->ModuleInfo()->GetUniqueId();
    return name;
}

FeedbackPath BuildFeedbackPath(ug_base* start)
{
    Search search(start);
    for (int pass = 0; pass < kMaxPasses; ++pass)
    {
        search.ResetGrowth();
        if (Node* hit = search.Pass())
        {
            FeedbackPath path;
            path.handles.push_back(hit->module->handle);
            path.text = FeedbackModuleName(hit->module);
            // The hit feeds the start, so names are put in front while handles are appended: for A
            // to B to A, the text is "A->B" and the handles are B, A.
            for (Node* node = hit->parent; node != nullptr; node = node->parent)
            {
                path.handles.push_back(node->module->handle);
                path.text = FeedbackModuleName(node->module) + L"->" + path.text;
            }
            return path;
        }
        if (!search.Growing() && pass > 0)
            break; // every module reachable has been looked at
    }
    return FeedbackPath{L"error: can't determin feedback path", {}};
}
