#pragma once

// Skins: named sets of images and font categories. One process-wide SkinManager holds the skins read
// from projects and a small cache of fonts. Images a project does not carry are read from a folder
// per skin below the skin root folder, which is the plug-in's own folder (never the host's current
// folder); skin and image names must be single names (no separators, ':' or "..").

#include "gui/EmbeddedSkin.h"
#include "gui/SkinBitmap.h"
#include "platform/gfx/Gdi.h"
#include "platform/mfc/CObject.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CArchive;
class SkinManager;

class SkinFontInfo : public CObject
{
    DECLARE_SERIAL(SkinFontInfo, CObject, 1)

public:
    static constexpr int32_t kNoBackground = 0x1;
    static constexpr int32_t kCentred = 0x8;
    static constexpr int32_t kRightAligned = 0x10;
    static constexpr int32_t kUnderline = 0x40;
    static constexpr int32_t kBold = 0x80;
    static constexpr int32_t kLight = 0x100;
    static constexpr int32_t kItalic = 0x200;
    static constexpr int32_t kStyleMask = 0x3C0;

    SkinFontInfo() = default;
    SkinFontInfo(const std::wstring& category, const std::wstring& face, int32_t size, COLORREF colour)
        : m_category(category), m_face(face), m_size(size), m_colour(static_cast<int32_t>(colour))
    {
    }

    void Serialize(CArchive& ar) override;
    // The cached font of this record; belongs to the cache.
    CFont* GetFont() const;
    CSize GetAverageCharSize() const;

    std::wstring m_category;
    std::wstring m_face;
    int32_t m_size = 0;
    int32_t m_colour = 0;
    int32_t m_background = -1;
    int32_t m_flags = kNoBackground;
};

// One created font: face exactly as in the record (before generic families are mapped), size, style
// (flags & 0x3C0).
struct FontCache
{
    explicit FontCache(const SkinFontInfo& info);
    // The LOGFONT a record asks for: height -size, generic families mapped, underline, weight (light
    // wins over bold), italic; the face cut to 31 characters.
    static LOGFONT MakeLogFont(const SkinFontInfo& info);

    std::wstring face;
    int32_t size = 0;
    int32_t style = 0;
    std::shared_ptr<CFont> font;
    int32_t averageWidth = 0;
    int32_t averageHeight = 0;
};

class SkinInfo : public CObject
{
    DECLARE_SERIAL(SkinInfo, CObject, 1)

public:
    SkinInfo() : SkinInfo(nullptr) {}
    // Reads "global.txt" of the (still unnamed) skin.
    explicit SkinInfo(SkinManager* manager);
    ~SkinInfo() override;

    // Reads a skin record: name, images up to a null reference, the font list.
    void Serialize(CArchive& ar) override;

    // Empty when the image cannot be had; a failed name and kind is remembered and not retried.
    AnimBitmapPtr GetImage(const std::wstring& name, int32_t kind);
    // Never null: an unknown category gives the default record (Arial 12, black).
    SkinFontInfo* FindFont(const std::wstring& category);
    SkinFontInfo* FindFontByIndex(int32_t n);
    CFont* GetFont(const std::wstring& category);

    // "global.txt" of the skin's folder, else of the default skin (folder, then the embedded copy).
    void ReadGlobalTxt();
    // The "global.txt" format applied to lines of text (appends categories).
    void ReadGlobalTxtLines(const std::vector<std::string>& lines);

    const std::wstring& GetName() const { return m_name; }
    void SetName(const std::wstring& name) { m_name = name; }
    const std::vector<AnimBitmapPtr>& Images() const { return m_images; }
    const std::vector<std::unique_ptr<SkinFontInfo>>& Fonts() const { return m_fonts; }
    void AddImage(CAnimBitmap* image) { m_images.emplace_back(image); }
    void AddFont(std::unique_ptr<SkinFontInfo> font) { m_fonts.push_back(std::move(font)); }

    int32_t m_number = 0;

private:
    SkinManager& Manager() const;
    // The image from the default skin the plug-in file carries; false when it has no such file.
    bool LoadEmbeddedDefault(CAnimBitmap& image, const std::wstring& name);

    std::wstring m_name;
    std::vector<AnimBitmapPtr> m_images;
    std::vector<std::unique_ptr<SkinFontInfo>> m_fonts;
    SkinManager* m_manager;
};

class SkinManager
{
public:
    static constexpr size_t kFontCacheLimit = 11;

    static SkinManager& Instance();
    SkinManager();
    ~SkinManager();
    SkinManager(const SkinManager&) = delete;
    SkinManager& operator=(const SkinManager&) = delete;

    // The skin of that name (case ignored), else the last skin named "default", else the first;
    // null without skins.
    SkinInfo* FindSkin(const std::wstring& name);
    // FindSkin("default"); with no skins at all (a project without a skin block), a skin named
    // "default" is made from the folder of that name beside the plug-in, or from the default skin the
    // plug-in file carries, so controls still have images and fonts. Null when there are no skins and
    // neither is there.
    SkinInfo* FindSkinOrShippedDefault();
    // Reads the skin block of a project archive; storing is refused with the write-only cause.
    void Serialize(CArchive& ar);
    // Appends the skin unless one of that name (case ignored) is already held; answers whether it was.
    bool AddSkin(std::unique_ptr<SkinInfo> skin);
    const std::vector<std::unique_ptr<SkinInfo>>& Skins() const { return m_skins; }
    // The skins after the first `count` leave the lookup (those of a project whose load failed); they
    // are kept like the skins not taken, until the archive is gone.
    void DiscardSkinsAfter(size_t count);
    // Deletes the skins read but not taken, once the archive they were read from is gone: each load of
    // a project whose skins are already held would otherwise keep another copy.
    void ReleaseDiscardedSkins();

    // The folder holding one folder per skin, ending in '/': the plug-in's own folder unless set.
    std::wstring GetRootFolder() const;
    void SetRootFolder(const std::wstring& folder);

    // The files of the default skin carried by the plug-in file, read from it once; null when it
    // carries none (or a damaged one). The folder "default" on disk wins over these.
    const std::vector<SkinFile>* EmbeddedDefaultSkin();
    const SkinFile* FindEmbeddedDefaultFile(const std::wstring& name);
    // Replaces what the plug-in file carries (tests); an empty list means none.
    void SetEmbeddedDefaultSkin(std::vector<SkinFile> files);

    FontCache* GetCachedFont(const SkinFontInfo& info);
    const std::list<std::unique_ptr<FontCache>>& CachedFonts() const { return m_fontCache; }

    // Drops every skin and cached font (module unload, tests).
    void DeleteAll();

private:
    std::vector<std::unique_ptr<SkinInfo>> m_skins;
    // Skins read but not taken (a name already held): kept while their archive is read, since later
    // records of the same archive may refer back to their objects.
    std::vector<std::unique_ptr<SkinInfo>> m_discarded;
    std::list<std::unique_ptr<FontCache>> m_fontCache; // newest first
    std::wstring m_rootFolder;
    bool m_embeddedRead = false;
    std::vector<SkinFile> m_embedded;
};

// Selects a font category into a DC while text is drawn and puts the DC back afterwards.
class SkinFontSelection
{
public:
    // align -1: left and top.
    SkinFontSelection(SkinInfo* skin, CDC& dc, const std::wstring& category, int32_t align);
    // align -1: centred with flag 0x8, right with 0x10, else left; opaque background when the category
    // has one.
    SkinFontSelection(SkinInfo* skin, CDC& dc, int32_t categoryNumber, int32_t align);
    ~SkinFontSelection() { Restore(); }
    SkinFontSelection(const SkinFontSelection&) = delete;
    SkinFontSelection& operator=(const SkinFontSelection&) = delete;

    void Restore();

private:
    void Select(const SkinFontInfo& info);

    CDC* m_dc;
    std::shared_ptr<CFont> m_font; // kept alive while selected, even if the cache drops it
    CFont* m_oldFont = nullptr;
    COLORREF m_oldTextColour = 0;
    COLORREF m_oldBkColour = 0;
    int m_oldBkMode = 0;
    uint32_t m_oldAlign = 0;
};

// The extent of one line of text in a skin's font category (the default font without a skin).
CSize MeasureSkinText(SkinInfo* skin, const std::wstring& category, const std::wstring& text);

// The text styles panel objects offer; position i is category number i.
std::wstring GetFontCategoryList();

// A name a skin or image may have on disk: not empty, no separator, ':', wildcard or "..".
bool IsSingleSkinName(const std::wstring& name);

// Registers the run-time classes of the skin records (idempotent).
void RegisterSkinClasses();
