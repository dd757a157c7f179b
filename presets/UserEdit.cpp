#include "presets/UserEdit.h"

int32_t& UserEdit::EditDepth()
{
    thread_local int32_t depth = 0;
    return depth;
}

int32_t& UserEdit::RefreshDepth()
{
    thread_local int32_t depth = 0;
    return depth;
}

UserEdit::Scope::Scope()
{
    ++EditDepth();
}

UserEdit::Scope::~Scope()
{
    --EditDepth();
}

UserEdit::Refresh::Refresh()
{
    ++RefreshDepth();
}

UserEdit::Refresh::~Refresh()
{
    --RefreshDepth();
}

bool UserEdit::Active()
{
    return EditDepth() > 0 && RefreshDepth() == 0;
}
