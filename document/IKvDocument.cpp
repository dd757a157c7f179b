#include "document/IKvDocument.h"

#include "document/imbedded_file.h"

void IDocumentHost::ExtractEmbeddedFiles(std::vector<imbedded_file*>& files)
{
    for (imbedded_file* file : files)
    {
        delete file;
    }
    files.clear();
}

void IDocumentHost::SendIntToDsp(int32_t handle, int32_t messageId, int32_t value)
{
    std::vector<uint8_t> payload(4);
    for (int i = 0; i < 4; ++i)
    {
        payload[size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
    }
    SendToDsp(handle, messageId, payload);
}
