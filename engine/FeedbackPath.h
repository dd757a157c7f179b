#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ug_base;

// A way from a module along the signal flow back to itself, for the feedback message.
struct FeedbackPath
{
    std::wstring text;            // type names from the start module to the one that feeds it, "->" between
    std::vector<int32_t> handles; // from the module that feeds the start back to the start
};

// Breadth-first search over output wires, one level per pass, at most 101 passes.
FeedbackPath BuildFeedbackPath(ug_base* start);

// The name a module goes by in the message: its type's name, or the type's unique id when the name
// is empty.
std::wstring FeedbackModuleName(const ug_base* module);
