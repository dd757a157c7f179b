/*
 * Checks how a context menu is ordered, numbered and split into columns and submenus, and how a
 * chosen entry reaches its receiver. Each test adds items to a builder, shows the menu with a
 * scripted choice in place of a user, and then inspects the menu that was built. Two of them go on
 * to look up a command id and invoke the index found, with recording receivers keeping the
 * arguments they were called with.
 */
#include "gui/ContextMenuBuilder.h"
#include "gui/VisualObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct Target : CVisualOb
{
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override { runs.push_back({id, x, y}); }
    std::vector<std::vector<int32_t>> runs;
};

struct Handler : VisualOwner
{
    void OnVisualDestroyed(CVisualOb*) override {}
    bool OnMenuCommand(int32_t view, int32_t id, int32_t x, int32_t y) override
    {
        runs.push_back({view, id, x, y});
        return true;
    }
    std::vector<std::vector<int32_t>> runs;
};

// The menu as text: "-" separator, "|" a column break before the entry, "*" checked, "[...]" submenu.
std::wstring Outline(const PopupMenu& menu)
{
    std::wstring out;
    for (const PopupMenu::Entry& e : menu.entries)
    {
        if (!out.empty())
            out += L' ';
        // Tested before the column break, so a separator is written as a bare "-" even if it
        // carries other flags.
        if (e.flags & MF_SEPARATOR)
        {
            out += L'-';
            continue;
        }
        if (e.flags & MF_MENUBARBREAK)
            out += L'|';
        out += e.text;
        if (e.flags & MF_CHECKED)
            out += L'*';
        if (e.submenu)
            out += L'[' + Outline(*e.submenu) + L']';
    }
    return out;
}

const PopupMenu& ShowMenu(ContextMenuBuilder& builder)
{
    // The scripted answer has to be in place before Show asks for a choice. It returns 0, which is
    // no entry's id, so showing the menu runs no command.
    WindowScript::ChooseNextMenuItem([](const PopupMenu&) { return 0; });
    builder.Show(0, 0, nullptr);
    return builder.Menu();
}
} // namespace

TEST(ContextMenuBuilder, GroupsSortStablyWithSeparatorsBetweenThem)
{
    ContextMenuBuilder builder;
    Target t;
    builder.AddItem(&t, 1, L"a200", 200, kMenuPlain);
    builder.AddItem(&t, 2, L"b100", 100, kMenuPlain);
    builder.AddItem(&t, 3, L"c200", 200, kMenuChecked);
    builder.AddItem(&t, 4, L"d100", 100, kMenuPlain);
    // Group 100 comes before group 200, and within a group the order of adding is kept. The
    // separator takes an entry but no id, so the ids run 41301 for b100, 41302 for d100, 41303 for
    // a200 and 41304 for c200.
    EXPECT_EQ(Outline(ShowMenu(builder)), L"b100 d100 - a200 c200*");
    // Sequential ids follow the sorted order.
    EXPECT_EQ(builder.Menu().entries[4].id, 41304);
    // 41302 is d100, which was added with id 4; the receiver gets that id back, not the menu's own
    // number.
    builder.InvokeItem(builder.FindCommand(41302), 5, 6);
    ASSERT_EQ(t.runs.size(), 1u);
    EXPECT_EQ(t.runs[0], (std::vector<int32_t>{4, 5, 6}));
}

TEST(ContextMenuBuilder, EveryThirtyThirdEntryOpensAColumnAndTheNewColumnHoldsThirtyThree)
{
    ContextMenuBuilder builder;
    Target t;
    for (int i = 1; i <= 70; ++i)
        builder.AddItem(&t, i, std::to_wstring(i), 0, kMenuPlain);
    const PopupMenu& menu = ShowMenu(builder);
    std::vector<int> breaks;
    for (size_t i = 0; i < menu.entries.size(); ++i)
    {
        if (menu.entries[i].flags & MF_MENUBARBREAK)
            breaks.push_back(int(i) + 1);
    }
    // Positions count from 1: the first column holds entries 1 to 32, the second 33 to 65, and the
    // last 66 to 70.
    EXPECT_EQ(breaks, (std::vector<int>{33, 66}));
}

TEST(ContextMenuBuilder, SubmenusTakeTheirEntriesAndGroupSeparatorsGoToTheTop)
{
    ContextMenuBuilder builder;
    Target t;
    builder.AddItem(&t, 1, L"top", 10, kMenuPlain);
    builder.AddItem(&t, 2, L"Sub", 20, kMenuSubmenu);
    builder.AddItem(&t, 3, L"in", 20, kMenuPlain);
    builder.AddItem(&t, 4, L"in2", 30, kMenuPlain); // new group while the submenu is open
    builder.AddItem(&t, 5, L"", 30, kMenuEndSubmenu);
    builder.AddItem(&t, 6, L"after", 30, kMenuPlain);
    builder.AddItem(&t, 7, L"", 30, kMenuSeparator);
    builder.AddItem(&t, 8, L"last", 30, kMenuPlain);
    const PopupMenu& menu = ShowMenu(builder);
    // The change from group 20 to 30 happens at "in2", inside the submenu, yet its separator shows
    // after Sub in the top menu. The one before "last" is the item added explicitly.
    EXPECT_EQ(Outline(menu), L"top - Sub[in in2] - after - last");
    // Ids stay sequential through the submenu: "after" is the sixth item.
    EXPECT_EQ(menu.entries[4].id, 41306);
    EXPECT_EQ(menu.entries[2].submenu->entries[1].id, 41304);
}

TEST(ContextMenuBuilder, FixedIdItemsKeepTheirIdAndHandlersGetNoPoint)
{
    ContextMenuBuilder builder;
    builder.Clear();
    // Set after Clear, which puts the view type back to 256, as the end of this test shows.
    builder.SetViewType(128);
    Target t;
    Handler h;
    builder.AddHandlerItem(&h, 34910, L"Handler", 0, kMenuPlain);
    builder.AddItemWithId(&t, 34930, L"Fixed", 0, kMenuPlain);
    builder.AddItem(&t, 9, L"Seq", 0, kMenuPlain);
    const PopupMenu& menu = ShowMenu(builder);
    EXPECT_EQ(menu.entries[0].id, 34910);
    EXPECT_EQ(menu.entries[1].id, 34930);
    // Fixed-id items still use up a number: Seq is the third item, so it gets 41303 although no
    // entry has 41301 or 41302.
    EXPECT_EQ(menu.entries[2].id, 41303);
    builder.InvokeFixedIdItem(builder.FindCommand(34910), 3, 4);
    builder.InvokeFixedIdItem(builder.FindCommand(34930), 3, 4);
    builder.InvokeItem(0, 7, 8); // a handler run by its sequential index keeps the point
    // The first run came through the fixed id, so the point 3, 4 was replaced by -1, -1. Both
    // carry the view type 128 set above.
    EXPECT_EQ(h.runs, (std::vector<std::vector<int32_t>>{{128, 34910, -1, -1}, {128, 34910, 7, 8}}));
    EXPECT_EQ(t.runs, (std::vector<std::vector<int32_t>>{{34930, 3, 4}}));
    // A fixed id no item carries, and indexes past the items, run nothing.
    EXPECT_EQ(builder.FindCommand(34999), -1);
    builder.InvokeFixedIdItem(builder.FindCommand(34999), 0, 0);
    builder.InvokeItem(3, 0, 0);
    builder.InvokeItem(-1, 0, 0);
    EXPECT_EQ(h.runs.size(), 2u);
    EXPECT_EQ(t.runs.size(), 1u);
    builder.Clear();
    EXPECT_EQ(builder.GetViewType(), 256);
    EXPECT_TRUE(builder.Items().empty());
}
