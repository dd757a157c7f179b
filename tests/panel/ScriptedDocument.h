#pragma once

// A document for panel objects that use the application's file dialog: the host answers each question
// from a script and keeps the questions, and a container hands the document to what it holds.

#include "core/HandleRegistry.h"
#include "document/CContainer.h"
#include "document/IKvDocument.h"

#include <string>
#include <vector>

namespace scripted_document
{
// Answers the file dialog with `answer`; an empty answer cancels.
class DialogHost : public IDocumentHost
{
public:
    bool ShowFileDialog(bool forReading, const std::wstring& extension, std::wstring& path) override
    {
        asked.push_back({forReading, extension, path});
        if (answer.empty())
            return false;
        path = answer;
        return true;
    }
    struct Question
    {
        bool forReading;
        std::wstring extension, offered;
    };
    std::wstring answer;
    std::vector<Question> asked;
};

class Document : public IKvDocument
{
public:
    explicit Document(IDocumentHost* host) : m_host(host) {}
    HandleRegistry& Handles() override { return m_handles; }
    void SetModified(bool) override {}
    bool IsLoaded() const override { return true; }
    IDocumentHost* GetHost() const override { return m_host; }
    int32_t GetPluginUniqueId() const override { return 0; }
    int32_t GetProgramCount() const override { return 1; }

private:
    IDocumentHost* m_host;
    HandleRegistry m_handles;
};

class DocumentContainer : public CContainer
{
public:
    explicit DocumentContainer(IKvDocument* document) : m_document(document) {}
    IKvDocument* GetDocument() const override { return m_document; }

private:
    IKvDocument* m_document;
};
} // namespace scripted_document
