#include "document/CUG_with_patches.h"

std::wstring CUG_with_patches::GetProgramNameList()
{
    std::wstring list;
    const int32_t count = GetProgramCount();
    for (int32_t i = 0; i < count; ++i)
    {
        list += GetProgramNameIndexed(i);
        list += L",";
    }
    return list;
}

void CUG_with_patches::OnMenuCommand(int32_t commandId)
{
    // 34927 to 35054 select program 0 to 127; the file commands come with the preset files.
    if (commandId >= 34927 && commandId <= 35054)
    {
        SetCurrentProgram(commandId - 34927);
        return;
    }
    CUG::OnMenuCommand(commandId);
}
