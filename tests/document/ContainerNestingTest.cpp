// Containers nested inside containers: a patch up to the limit loads and is torn down whole; a deeper
// one, however deep, is refused with a message that says so, without running any thread's stack out.

#include "document/DocumentTestSupport.h"

#include "document/writer/ProjectWriter.h"
#include "engine/KvAudioMaster.h"
#include "gui/VisualObject.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

using namespace doctest_types;

namespace
{
// The writer recurses once per level; a project far deeper than any the reader accepts is written on a
// thread with room for it.
void RunWithLargeStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, size_t(512) << 20), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void*
    {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// The root and levels - 1 containers, each inside the one before; the deepest holds a module.
std::vector<uint8_t> DeeplyNestedProject(int32_t levels)
{
    std::vector<uint8_t> bytes;
    RunWithLargeStack(
        [&]
        {
            ProjectWriter writer(ModuleRegistry::Instance());
            ProjectWriter::Container* at = writer.Root();
            for (int32_t level = 1; level < levels; ++level)
            {
                at = writer.AddContainer(at, L"Level " + std::to_wstring(level));
                // Each level's controls on its parent's panel, so the panel is built all the way down.
                writer.SetPlugDefault(writer.PlugNamed(ProjectWriter::AsModule(at), L"Controls on Parent", 0),
                                      L"1");
            }
            writer.AddModule(at, L"KvTest Osc", L"Deepest");
            bytes = writer.Write();
        });
    return bytes;
}

int32_t NestingDepthFrom(CContainer* container)
{
    int32_t depth = 1;
    for (CContainer* c = container; c != nullptr;)
    {
        CContainer* next = nullptr;
        for (CDocOb* child : c->GetChildren())
        {
            next = next != nullptr ? next : dynamic_cast<CContainer*>(child);
        }
        depth += next != nullptr ? 1 : 0;
        c = next;
    }
    return depth;
}

struct PanelRoot : CVisualOb
{
    PanelRoot()
    {
        SetViewType(kPanelView);
        SetFlags(kVisNoScrollFrame, true);
    }
};
} // namespace

TEST(ContainerNesting, ProjectsDeeperThanTheLimitAreRefusedAsNestedTooDeep)
{
    EnsureTypes();
    const std::wstring tooDeep =
        L"Can't load the project. The project's containers are nested too deep (more than " +
        std::to_wstring(CContainer::kMaxNesting) + L" levels).";
    const struct
    {
        int32_t levels;
        bool loads;
    } cases[] = {
        {CContainer::kMaxNesting, true},
        {CContainer::kMaxNesting + 1, false},
        {10000, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.levels);
        MessageCapture messages;
        RecordingHost host;
        CKorvaneDocVST document(&host);
        EXPECT_EQ(LoadArchive(document, DeeplyNestedProject(c.levels)), c.loads ? 1 : 0);
        if (c.loads)
        {
            EXPECT_TRUE(messages.Messages().empty());
            ASSERT_NE(document.GetTopContainer(), nullptr);
            // From the top container (the root's first child) down.
            EXPECT_EQ(NestingDepthFrom(document.GetTopContainer()), c.levels - 1);
            // Every walk of the deepest tree accepted fits the stack: the graph built and finished, the
            // panel built and laid out, then both torn down.
            {
                KvAudioMaster engine{44100.0f, nullptr};
                engine.SetTopContainer(document.GetRoot()->CreateDspObject(&engine));
                document.GetRoot()->FinishDspGraph();
                document.GetRoot()->ForgetDspObject();
            }
            PanelRoot panel;
            document.GetTopContainer()->BuildView(&panel);
            ASSERT_EQ(panel.Children().size(), 1u);
            size_t visualDepth = 0;
            for (CVisualOb* o = &panel; !o->Children().empty(); o = o->Children().back())
            {
                ++visualDepth;
            }
            EXPECT_GT(visualDepth, size_t(c.levels)) << "every level shows on its parent's panel";
            panel.Children()[0]->Measure(4000, 4000);
            panel.Children()[0]->SetRect({0, 0, 800, 600});
            panel.DestroyOwnedChildren();
            EXPECT_TRUE(messages.Messages().empty());
            continue;
        }
        EXPECT_EQ(document.GetTopContainer(), nullptr);
        ASSERT_EQ(messages.Messages().size(), 1u);
        EXPECT_EQ(messages.Messages()[0].text, tooDeep);
    }
}
