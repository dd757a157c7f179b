#pragma once

#include "core/FileVersion.h"

#include <cstdint>
#include <memory>
#include <vector>

class CArchive;
class CContainer;
class DocumentLoadTracker;
class IKvDocument;
class InterfaceObject;
class ModuleRegistry;
class Module_Info;
class SkinManager;
class imbedded_file;
struct ProjectHead;

// Reads a project archive (the form the project writer writes) into a document's head and a new root
// container: the file version, the embedded files, the head, the patch and the module descriptions.
// What the steps hand each other travels in the load's context, not in process-wide state; only the
// records below the root read the file version the process holds while the load runs.
class ProjectReader
{
public:
    enum class Outcome
    {
        Read,
        NewerVersion, // refused: made by a newer version; nothing past the version was read
        OlderVersion, // refused: older than the oldest version read
    };

    // One load's context.
    struct Context
    {
        int32_t fileVersion = kCurrentFileVersion;
        // Every object the archive makes notes itself here while the load runs.
        DocumentLoadTracker* tracker = nullptr;
        // The files read at the head that the document's host did not keep; they live until the
        // archive is read, as records may still refer to them.
        std::vector<std::unique_ptr<imbedded_file>> embeddedFiles;
        // Pasting into another document: the head's texts and options stay the target's.
        bool merging = false;
    };

    // head receives the head's fields; registry and skins take the project's module descriptions and
    // skin block.
    ProjectReader(IKvDocument& document, ProjectHead& head, ModuleRegistry& registry, SkinManager& skins);
    ~ProjectReader();
    ProjectReader(const ProjectReader&) = delete;
    ProjectReader& operator=(const ProjectReader&) = delete;

    // Reads the archive. When read, rootOut is the archive's root, the caller's to own; a damaged archive
    // raises the archive's exceptions or ProjectLoadError, after which nothing the load made is left
    // behind and rootOut is null. A merge target keeps the document's head and takes the handles.
    Outcome Read(CArchive& ar, CContainer*& rootOut, IKvDocument* mergeTarget);

    // The version the archive stores (the current one before Read).
    int32_t StoredVersion() const { return m_storedVersion; }

    // After a read: pin descriptions the project stored inside plug chains that no module description
    // holds, and the project's module descriptions that plugs still use; the document keeps both as
    // long as the tree (the descriptions to delete, the types to release).
    std::vector<InterfaceObject*> TakeLooseDescriptions() { return std::move(m_looseDescriptions); }
    std::vector<Module_Info*> TakeRetainedTypes() { return std::move(m_retainedTypes); }

private:
    // The steps of Read, in archive order after the version.
    void ReadEmbeddedFiles(CArchive& ar, Context& context);
    // Hands the files just read to the document's host; the context keeps what the host did not.
    void ExtractEmbeddedFiles(Context& context);
    void ReadHead(CArchive& ar, const Context& context);
    // Sets root as soon as it is read, so that a failure after that can still undo it.
    void ReadPatch(CArchive& ar, Context& context, CContainer*& root);
    void RetainDescriptionsInUse(CContainer* root);
    // Loading a project is the first use of the module libraries its modules' types live in.
    static void LoadLibrariesInUse(CContainer* root);

    IKvDocument& m_document;
    ProjectHead& m_head;
    ModuleRegistry& m_registry;
    SkinManager& m_skins;
    int32_t m_storedVersion = kCurrentFileVersion;
    std::vector<InterfaceObject*> m_looseDescriptions;
    std::vector<Module_Info*> m_retainedTypes;
};
