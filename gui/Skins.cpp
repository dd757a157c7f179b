/*
 * Supplies the look of a panel: skins read from a project archive or from global.txt, their images
 * from disk or from an embedded copy, and the GDI fonts their text is drawn with. SkinManager owns
 * the SkinInfo objects; a SkinInfo owns its font records and counted references to its images,
 * which GetImage loads on first request. Text goes from a category to a SkinFontInfo, from there
 * to a shared FontCache entry, and SkinFontSelection puts that font into a DC until Restore. Skins
 * set aside while an archive is being read wait in a discard list, so ReleaseDiscardedSkins
 * belongs after the archive is gone.
 */
#include "gui/Skins.h"

#include "core/FileVersion.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/ModulePath.h"
#include "platform/win32/Resources.h"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <utility>

namespace
{

std::wstring Lower(std::wstring s)
{
    for (auto& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    // Lower maps one character to one character, so strings of different length cannot match and
    // the two copies are spared.
    return a.size() == b.size() && Lower(a) == Lower(b);
}

// Leading decimal digits; 0 without any.
int32_t LeadingDecimal(const std::wstring& s)
{
    int64_t v = 0;
    for (wchar_t c : s)
    {
        if (c < L'0' || c > L'9')
            break;
        // The 64-bit accumulator holds v * 10 + 9 without overflow, and the cap keeps the result a
        // positive int32_t. "12px" gives 12; "-5" gives 0 because the sign is no digit.
        v = std::min<int64_t>(v * 10 + (c - L'0'), 0x7FFFFFFF);
    }
    return static_cast<int32_t>(v);
}

int32_t LeadingHex(const std::wstring& s)
{
    uint32_t v = 0;
    for (wchar_t c : s)
    {
        int d;
        if (c >= L'0' && c <= L'9')
            d = c - L'0';
        else if (c >= L'a' && c <= L'f')
            d = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            d = c - L'A' + 10;
        else
            break;
        // Each digit shifts the value by four bits, so "1FF" gives 511; past eight digits the
        // leading ones drop out at the top.
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(v);
}

// "#FF" and "255" give the same number. It later goes to the DC as a COLORREF with no bytes
// swapped.
int32_t ColourNumber(const std::wstring& s)
{
    return !s.empty() && s[0] == L'#' ? LeadingHex(s.substr(1)) : LeadingDecimal(s);
}

std::wstring Trim(const std::wstring& s)
{
    const size_t b = s.find_first_not_of(L" \t\r\n");
    if (b == std::wstring::npos)
        return {};
    const size_t e = s.find_last_not_of(L" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Splits at spaces and commas, keeping quoted text whole: font-family "Times New Roman", serif
// becomes the tokens font-family, Times New Roman and serif. No token in the result is empty,
// which lets the caller read the first character of a value unchecked.
std::vector<std::wstring> GlobalTxtTokens(const std::wstring& line)
{
    std::vector<std::wstring> tokens;
    std::wstring rest = line;
    while (!rest.empty())
    {
        size_t end;
        if (rest[0] == L'"' || rest[0] == L'\'')
        {
            // The closing quote must be the same character as the opening one, so an apostrophe
            // inside double quotes is kept. Without a closing quote the token runs to the end of
            // the line.
            const size_t close = rest.find(rest[0], 1);
            end = close == std::wstring::npos ? std::wstring::npos : rest.find_first_of(L" ,", close + 1);
        }
        else
        {
            end = rest.find_first_of(L" ,");
        }
        std::wstring token = Trim(rest.substr(0, end));
        // The separator goes with the token, so each pass shortens the rest by at least one
        // character and the loop ends.
        rest = end == std::wstring::npos ? std::wstring() : rest.substr(end + 1);
        // A token that begins with a semicolon starts a remark and ends the line. This is tested
        // before the quotes are removed, so a quoted value may begin with a semicolon.
        if (!token.empty() && token[0] == L';')
            break;
        const size_t lead = rest.find_first_not_of(L" \t");
        rest = lead == std::wstring::npos ? std::wstring() : rest.substr(lead);
        if (!token.empty() && (token[0] == L'"' || token[0] == L'\''))
        {
            token.erase(0, 1);
            if (!token.empty() && (token.back() == L'"' || token.back() == L'\''))
                token.pop_back();
        }
        if (!token.empty())
            tokens.push_back(token);
    }
    return tokens;
}

std::wstring StemOf(const std::wstring& name)
{
    // Only the last dot counts: "a.b.png" gives "a.b". A name without a dot comes back unchanged,
    // which callers use to test for an extension.
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// The file of that name in the folder, matched without regard to case; empty when there is none.
std::wstring FindFileNoCase(const std::wstring& folder, const std::wstring& name)
{
    // An exact match avoids listing the folder. The folder must end in a separator, since the name
    // is simply appended.
    if (FileIsReadable(folder + name))
        return folder + name;
    // The path is built from the spelling found on disk, which matters where the file system
    // distinguishes case. The first match in listing order wins.
    for (const FolderEntry& entry : ListFolder(folder))
        if (!entry.isFolder && EqualNoCase(entry.name, name) && FileIsReadable(folder + entry.name))
            return folder + entry.name;
    return {};
}

SkinFontInfo& DefaultFont()
{
    // One object is shared by all callers and handed out as non-const: a change to its face, size
    // or colour would last, while the flags are set afresh on each call.
    static SkinFontInfo info(L"", L"Arial", 12, 0);
    info.m_flags = SkinFontInfo::kNoBackground;
    return info;
}

} // namespace

// Guards names that are joined to a folder path. Separators, a colon, wildcards and ".." anywhere
// are refused, so "my.skin" passes but "a..b" does not.
bool IsSingleSkinName(const std::wstring& name)
{
    return !name.empty() && name.find_first_of(L"/\\:*?") == std::wstring::npos &&
           name.find(L"..") == std::wstring::npos && name != L".";
}

std::wstring GetFontCategoryList()
{
    // The order matches the numbers FindFontByIndex takes, from 0 for Normal to 6 for User 3.
    return L"Normal,Heading 1,Heading 2,Heading 3,User 1, User 2, User 3";
}

void RegisterSkinClasses()
{
    // SkinManager::Serialize runs this before it reads the first skin, so the classes are
    // registered by the time objects are read.
    RegisterRuntimeClass(RUNTIME_CLASS(CSkinBitmap));
    RegisterRuntimeClass(RUNTIME_CLASS(CAnimBitmap));
    RegisterRuntimeClass(RUNTIME_CLASS(SkinFontInfo));
    RegisterRuntimeClass(RUNTIME_CLASS(SkinInfo));
}

void SkinFontInfo::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        WriteWString(ar, m_category);
        WriteWString(ar, m_face);
        ar << m_size << m_colour << m_background << m_flags;
        return;
    }
    m_category = ReadWString(ar);
    m_face = ReadWString(ar);
    ar >> m_size >> m_colour;
    // Older records end after the colour; the background and flags then keep the values the object
    // already had. Reading them anyway would consume bytes of the next record.
    if (GetFileVersion() >= 95130)
        ar >> m_background >> m_flags;
}

CFont* SkinFontInfo::GetFont() const
{
    // The font belongs to the cache entry, so the pointer is good only until that entry is
    // dropped, which a later lookup of another font can cause. Code that needs it longer should
    // hold the shared pointer, as SkinFontSelection does.
    return SkinManager::Instance().GetCachedFont(*this)->font.get();
}

CSize SkinFontInfo::GetAverageCharSize() const
{
    const FontCache* entry = SkinManager::Instance().GetCachedFont(*this);
    return {entry->averageWidth, entry->averageHeight};
}

LOGFONT FontCache::MakeLogFont(const SkinFontInfo& info)
{
    LOGFONT lf;
    // A negative height asks GDI for the character height rather than the cell height, so size 12
    // becomes -12.
    lf.lfHeight = -info.m_size;
    // Generic family names are replaced by a concrete face plus a family value. The comparison is
    // case-sensitive: "Serif" would be requested as a face of that name.
    if (info.m_face == L"serif")
        lf.lfFaceName = L"Times New Roman", lf.lfPitchAndFamily = 16;
    else if (info.m_face == L"sans-serif")
        lf.lfFaceName = L"Arial", lf.lfPitchAndFamily = 32;
    else if (info.m_face == L"cursive")
        lf.lfFaceName = L"Zapf-Chancery", lf.lfPitchAndFamily = 64;
    else if (info.m_face == L"fantasy")
        lf.lfFaceName = L"Western", lf.lfPitchAndFamily = 80;
    else if (info.m_face == L"monospace")
        lf.lfFaceName = L"Courier New", lf.lfPitchAndFamily = 48;
    else
        lf.lfFaceName = info.m_face;
    // The face field holds 31 characters; a longer name is cut there.
    if (lf.lfFaceName.size() > 31)
        lf.lfFaceName.resize(31);
    lf.lfUnderline = (info.m_flags & SkinFontInfo::kUnderline) ? 1 : 0;
    if (info.m_flags & SkinFontInfo::kBold)
        lf.lfWeight = FW_BOLD;
    // Tested after bold, so light wins when both flags are set; with neither, the weight stays as
    // LOGFONT initialises it.
    if (info.m_flags & SkinFontInfo::kLight)
        lf.lfWeight = FW_LIGHT;
    lf.lfItalic = (info.m_flags & SkinFontInfo::kItalic) ? 1 : 0;
    return lf;
}

// Only the style bits are stored as part of the key, so records that differ in colour or in other
// flags share one entry.
FontCache::FontCache(const SkinFontInfo& info)
    : face(info.m_face), size(info.m_size), style(info.m_flags & SkinFontInfo::kStyleMask),
      font(std::make_shared<CFont>())
{
    font->CreateFontIndirect(MakeLogFont(info));
    // Text can be measured only with the font selected into a DC, so a temporary memory DC serves
    // for that.
    CDC dc;
    dc.CreateCompatibleDC();
    dc.SelectObject(font.get());
    const CSize eight = dc.GetTextExtent(L"8");
    const CSize em = dc.GetTextExtent(L"M");
    // The mean of a digit and a wide capital, rounded down: widths 7 and 10 give 8.
    averageWidth = (eight.cx + em.cx) / 2;
    averageHeight = (eight.cy + em.cy) / 2;
}

SkinInfo::SkinInfo(SkinManager* manager) : m_manager(manager)
{
    // The name is still empty here, so the root folder's global.txt is tried first. Fonts that
    // Serialize reads later are appended behind these, and FindFont takes the first match, so a
    // category from global.txt takes precedence.
    ReadGlobalTxt();
}

SkinInfo::~SkinInfo() = default;

SkinManager& SkinInfo::Manager() const
{
    // A skin made without a manager uses the shared one.
    return m_manager != nullptr ? *m_manager : SkinManager::Instance();
}

void SkinInfo::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        throw CArchiveException(CArchiveException::writeOnly);
    m_name = ReadWString(ar);
    // The image list has no count; a null object ends it.
    for (;;)
    {
        CObject* object = ar.ReadObject(RUNTIME_CLASS(CAnimBitmap));
        if (object == nullptr)
            break;
        // The reference is counted, so an image that the archive refers to twice may stand in the
        // list twice. The fonts below have a single owner and need the created check.
        m_images.emplace_back(static_cast<CAnimBitmap*>(object));
    }
    const uint32_t count = ar.ReadCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        bool created = false;
        CObject* object = ar.ReadObject(RUNTIME_CLASS(SkinFontInfo), &created);
        // A record is owned once; a repeated reference to one read before is not taken again.
        if (object != nullptr && created)
            m_fonts.emplace_back(static_cast<SkinFontInfo*>(object));
    }
}

// Only the first source that opens is used, nothing is merged: the skin's own file, then the
// default skin's, then the embedded copy. With none of them the font list stays as it is and
// FindFont answers with the built-in font.
void SkinInfo::ReadGlobalTxt()
{
    const std::wstring root = Manager().GetRootFolder();
    std::ifstream file;
    // An unnamed skin (one read from a project) looks in the root folder itself.
    if (m_name.empty() || IsSingleSkinName(m_name))
        file.open(ToNativePath(root + (m_name.empty() ? L"" : m_name + L"/") + L"global.txt"));
    if (!file)
    {
        file.clear();
        file.open(ToNativePath(root + L"default/global.txt"));
    }
    if (!file)
    {
        if (const SkinFile* embedded = Manager().FindEmbeddedDefaultFile(L"global.txt"))
            ReadGlobalTxtLines(SkinTextLines(embedded->bytes));
        return;
    }
    ReadGlobalTxtLines(SkinTextLines(file));
}

void SkinInfo::ReadGlobalTxtLines(const std::vector<std::string>& lines)
{
    SkinFontInfo scratch;
    // Properties that come before the first FONT_CATEGORY line are parsed into this throwaway
    // record and so have no effect.
    SkinFontInfo* current = &scratch;
    const std::vector<std::wstring>& families = EnumerateFontFamilies();
    for (const std::string& narrow : lines)
    {
        const std::vector<std::wstring> tokens = GlobalTxtTokens(Utf8ToWString(narrow));
        // A usable line needs a key and a value; blank lines, remarks and lone keys are skipped.
        if (tokens.size() < 2)
            continue;
        const std::wstring& key = tokens[0];
        const std::wstring& value = tokens[1];
        if (key == L"FONT_CATEGORY")
        {
            m_fonts.push_back(std::make_unique<SkinFontInfo>(Lower(value), L"Arial", 12, 0xFFFFFF));
            // The record lives on the heap, so this pointer stays good when m_fonts grows.
            current = m_fonts.back().get();
        }
        else if (key == L"font-family")
        {
            bool found = false;
            // The first listed family that is installed wins, and its installed spelling is
            // stored. If none is installed the face stays as it was, Arial for a new category.
            for (size_t i = 1; i < tokens.size() && !found; ++i)
                for (auto it = families.rbegin(); it != families.rend(); ++it)
                    if (EqualNoCase(*it, tokens[i]))
                    {
                        current->m_face = *it;
                        found = true;
                        break;
                    }
        }
        else if (key == L"font-size")
        {
            current->m_size = LeadingDecimal(value);
        }
        else if (key == L"font-color")
        {
            current->m_colour = ColourNumber(value);
        }
        else if (key == L"background-color")
        {
            current->m_background = ColourNumber(value);
            current->m_flags &= ~SkinFontInfo::kNoBackground;
        }
        else if (key == L"text-align")
        {
            // Flags are only ever added here: left alignment is the absence of both flags, and a
            // later "left" does not undo an earlier "right".
            const wchar_t c = static_cast<wchar_t>(std::towlower(value[0]));
            if (c == L'r')
                current->m_flags |= SkinFontInfo::kRightAligned;
            else if (c == L'c')
                current->m_flags |= SkinFontInfo::kCentred;
        }
        else if (key == L"text-decoration")
        {
            if (std::towlower(value[0]) == L'u')
                current->m_flags |= SkinFontInfo::kUnderline;
        }
        else if (key == L"font-style")
        {
            if (std::towlower(value[0]) == L'i')
                current->m_flags |= SkinFontInfo::kItalic;
        }
        else if (key == L"font-weight")
        {
            const wchar_t c = static_cast<wchar_t>(std::towlower(value[0]));
            if (c == L'b')
            {
                current->m_flags |= SkinFontInfo::kBold;
            }
            else if (c == L'l')
            {
                current->m_flags |= SkinFontInfo::kLight;
            }
            else
            {
                // 300 counts as light, 301 to 550 as neither, 700 as bold. A word such as "normal"
                // reads as 0 and changes nothing.
                const int32_t weight = LeadingDecimal(value);
                if (weight != 0 && weight < 301)
                    current->m_flags |= SkinFontInfo::kLight;
                else if (weight > 550)
                    current->m_flags |= SkinFontInfo::kBold;
            }
        }
    }
}

AnimBitmapPtr SkinInfo::GetImage(const std::wstring& name, int32_t kind)
{
    // Images are kept by stem and kind, so "knob.png" and "knob.bmp" share one entry and the file
    // loaded first serves both.
    const std::wstring key = StemOf(name);
    for (const AnimBitmapPtr& image : m_images)
        if (image->GetName() == key && image->Kind() == kind)
            return image->HasPixels() ? image : AnimBitmapPtr();

    // A name that could leave the skin's folder is refused before it reaches the disk.
    if (!IsSingleSkinName(name))
        return {};

    AnimBitmapPtr image(new CAnimBitmap(key, kind));
    // Stored before loading, so a failed image is remembered too: later requests find the entry
    // without pixels and return null without searching the disk or showing the message again.
    m_images.push_back(image);

    const std::wstring root = Manager().GetRootFolder();
    std::wstring skinName = m_name;
    std::wstring lastTried;
    // Runs at most twice, first for the skin itself and then for "default". For knob.png in skin
    // blue it looks for blue/knob.png, then blue/knob.bmp, then the same in default.
    for (;;)
    {
        if (skinName == L"global" || IsSingleSkinName(skinName))
        {
            // The skin name "global" stands for the root folder itself. An empty name fails the
            // test above and goes straight on to "default".
            const std::wstring folder = skinName == L"global" ? root : root + skinName + L"/";
            std::wstring path;
            if (StemOf(name) != name)
                path = FindFileNoCase(folder, name);
            if (path.empty())
                path = FindFileNoCase(folder, StemOf(name) + L".png");
            if (path.empty())
                path = FindFileNoCase(folder, StemOf(name) + L".bmp");
            lastTried = path.empty() ? folder + name : path;
            // Load returns true on failure, hence the negation. A file that fails here still lets
            // the default skin have its turn.
            if (!path.empty() && !image->Load(path))
                break;
            // The embedded copy is consulted only when the default folder has no such file; a file
            // that is there but fails to load is not replaced by it.
            if (path.empty() && skinName == L"default" && LoadEmbeddedDefault(*image.get(), name))
                break;
        }
        if (skinName != L"default")
        {
            skinName = L"default";
            continue;
        }
        AfxMessageBox(L"Error Loading Image.  Check this file exists: " + lastTried, MB_ICONERROR);
        break;
    }
    return image->HasPixels() ? image : AnimBitmapPtr();
}

// Returns true when the image was loaded, the opposite sense to LoadBytes. The order of candidates
// is that of the disk search: the full name if it has an extension, then .png, then .bmp.
bool SkinInfo::LoadEmbeddedDefault(CAnimBitmap& image, const std::wstring& name)
{
    SkinManager& manager = Manager();
    const SkinFile* file = nullptr;
    if (StemOf(name) != name)
        file = manager.FindEmbeddedDefaultFile(name);
    if (file == nullptr)
        file = manager.FindEmbeddedDefaultFile(StemOf(name) + L".png");
    if (file == nullptr)
        file = manager.FindEmbeddedDefaultFile(StemOf(name) + L".bmp");
    if (file == nullptr)
        return false;
    // The description is looked up by the stem of the file actually found; without one, the image
    // is loaded with no description lines.
    const SkinFile* description = manager.FindEmbeddedDefaultFile(StemOf(file->name) + L".txt");
    return !image.LoadBytes(file->name, file->bytes,
                            description != nullptr ? SkinTextLines(description->bytes)
                                                   : std::vector<std::string>());
}

SkinFontInfo* SkinInfo::FindFont(const std::wstring& category)
{
    const std::wstring key = Lower(category);
    for (const auto& font : m_fonts)
        if (font->m_category == key)
            return font.get();
    // The result is never null, but it may be the record shared by all skins, so callers should
    // not modify it.
    return &DefaultFont();
}

SkinFontInfo* SkinInfo::FindFontByIndex(int32_t n)
{
    static const wchar_t* const kNames[] = {L"normal", L"heading 1", L"heading 2", L"heading 3",
                                            L"user 1", L"user 2",    L"user 3"};
    // Numbers outside 1 to 6 select "normal", so -1 and 7 are accepted.
    return FindFont(n >= 1 && n <= 6 ? kNames[n] : kNames[0]);
}

CFont* SkinInfo::GetFont(const std::wstring& category)
{
    // Takes the font from this skin's own manager, whereas SkinFontInfo::GetFont asks the shared
    // instance.
    return Manager().GetCachedFont(*FindFont(category))->font.get();
}

SkinManager& SkinManager::Instance()
{
    static SkinManager manager;
    return manager;
}

SkinManager::SkinManager() = default;

SkinManager::~SkinManager() = default;

// Skin and font pointers handed out earlier become invalid here. The root folder and the embedded
// files are kept.
void SkinManager::DeleteAll()
{
    m_skins.clear();
    m_discarded.clear();
    m_fontCache.clear();
}

std::wstring SkinManager::GetRootFolder() const
{
    if (!m_rootFolder.empty())
        return m_rootFolder;
    const std::wstring module = GetModuleFilePath();
    const size_t slash = module.find_last_of(L"/\\");
    // The separator is kept, as callers append names directly: "C:\app\panel.exe" gives "C:\app\".
    return slash == std::wstring::npos ? std::wstring(L"/") : module.substr(0, slash + 1);
}

void SkinManager::SetRootFolder(const std::wstring& folder)
{
    m_rootFolder = folder;
    // An empty folder stays empty, which sends GetRootFolder back to the module's folder.
    if (!m_rootFolder.empty() && m_rootFolder.back() != L'/' && m_rootFolder.back() != L'\\')
        m_rootFolder += L'/';
}

SkinInfo* SkinManager::FindSkin(const std::wstring& name)
{
    const std::wstring key = Lower(name);
    SkinInfo* fallback = nullptr;
    for (const auto& skin : m_skins)
    {
        const std::wstring skinKey = Lower(skin->GetName());
        if (skinKey == key)
            return skin.get();
        // The default skin replaces any earlier fallback; otherwise the first skin held is used.
        // The result is null only when no skin is held, and its name may differ from the one asked
        // for.
        if (skinKey == L"default" || fallback == nullptr)
            fallback = skin.get();
    }
    return fallback;
}

SkinInfo* SkinManager::FindSkinOrShippedDefault()
{
    // FindSkin falls back to any skin held, so the shipped default is created only while the list
    // is empty.
    if (SkinInfo* skin = FindSkin(L"default"))
        return skin;
    // Without the folder or an embedded copy the controls draw their no-image form, as with no skin
    // at all.
    if (!FileIsReadable(GetRootFolder() + L"default/global.txt") &&
        FindEmbeddedDefaultFile(L"global.txt") == nullptr)
        return nullptr;
    auto shipped = std::make_unique<SkinInfo>(this);
    shipped->SetName(L"default");
    AddSkin(std::move(shipped));
    return FindSkin(L"default");
}

const std::vector<SkinFile>* SkinManager::EmbeddedDefaultSkin()
{
    if (!m_embeddedRead)
    {
        // Set before the attempt, so a missing or unreadable resource is not tried again on every
        // lookup.
        m_embeddedRead = true;
        std::vector<uint8_t> bundle;
        if (LoadResourceFromFile(ToNativePath(GetModuleFilePath()), kSkinResourceType, kDefaultSkinResourceId,
                                 bundle) &&
            !UnpackSkinFiles(bundle, m_embedded))
            m_embedded.clear();
    }
    return m_embedded.empty() ? nullptr : &m_embedded;
}

// The pointer refers into the stored list and lasts until SetEmbeddedDefaultSkin replaces it.
const SkinFile* SkinManager::FindEmbeddedDefaultFile(const std::wstring& name)
{
    if (const std::vector<SkinFile>* files = EmbeddedDefaultSkin())
        for (const SkinFile& file : *files)
            if (EqualNoCase(file.name, name))
                return &file;
    return nullptr;
}

void SkinManager::SetEmbeddedDefaultSkin(std::vector<SkinFile> files)
{
    m_embedded = std::move(files);
    // Marks the resource as already read, so it cannot overwrite these files. Passing an empty
    // list therefore switches the embedded skin off.
    m_embeddedRead = true;
}

bool SkinManager::AddSkin(std::unique_ptr<SkinInfo> skin)
{
    for (const auto& held : m_skins)
        if (EqualNoCase(held->GetName(), skin->GetName()))
        {
            // The skin held first wins, so "blue" is turned away when "Blue" is there. It is
            // parked rather than destroyed because an archive may still refer to its objects.
            m_discarded.push_back(std::move(skin));
            return false;
        }
    m_skins.push_back(std::move(skin));
    return true;
}

void SkinManager::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        throw CArchiveException(CArchiveException::writeOnly);
    RegisterSkinClasses();
    int32_t count = 0;
    ar >> count;
    for (int32_t i = 0; i < count; ++i)
    {
        auto skin = std::make_unique<SkinInfo>(this);
        try
        {
            skin->Serialize(ar);
        }
        catch (...)
        {
            // Objects of the unfinished skin stay reachable from the archive until it is gone.
            m_discarded.push_back(std::move(skin));
            // Skins completed before the failure stay in the list; a caller that noted the earlier
            // number can remove them with DiscardSkinsAfter.
            throw;
        }
        AddSkin(std::move(skin));
    }
}

void SkinManager::DiscardSkinsAfter(size_t count)
{
    // Works from the end, so the oldest skins remain: with 5 held and a count of 3, the last two
    // move. Pointers to them stay valid until ReleaseDiscardedSkins.
    while (m_skins.size() > count)
    {
        m_discarded.push_back(std::move(m_skins.back()));
        m_skins.pop_back();
    }
}

void SkinManager::ReleaseDiscardedSkins()
{
    m_discarded.clear();
}

FontCache* SkinManager::GetCachedFont(const SkinFontInfo& info)
{
    const int32_t style = info.m_flags & SkinFontInfo::kStyleMask;
    // Colour is not compared, as it is set on the DC and not in the font. A hit does not move the
    // entry.
    for (const auto& entry : m_fontCache)
        if (entry->face == info.m_face && entry->size == info.m_size && entry->style == style)
            return entry.get();
    // Makes room before inserting, so the new entry is never the one dropped. The back holds the
    // entry created longest ago, however often it has been used.
    if (m_fontCache.size() >= kFontCacheLimit)
        m_fontCache.pop_back();
    m_fontCache.push_front(std::make_unique<FontCache>(info));
    return m_fontCache.front().get();
}

SkinFontSelection::SkinFontSelection(SkinInfo* skin, CDC& dc, const std::wstring& category, int32_t align)
    : m_dc(&dc)
{
    const SkinFontInfo& info = skin != nullptr ? *skin->FindFont(category) : DefaultFont();
    Select(info);
    // This form ignores the alignment flags and background of the font record: -1 means 0, GDI's
    // left and top alignment. The form that takes a category number honours both.
    m_oldAlign = dc.SetTextAlign(align == -1 ? 0u : static_cast<uint32_t>(align));
    m_oldBkMode = dc.SetBkMode(TRANSPARENT);
}

SkinFontSelection::SkinFontSelection(SkinInfo* skin, CDC& dc, int32_t categoryNumber, int32_t align)
    : m_dc(&dc)
{
    const SkinFontInfo& info = skin != nullptr ? *skin->FindFontByIndex(categoryNumber) : DefaultFont();
    Select(info);
    uint32_t a = static_cast<uint32_t>(align);
    // Only -1 defers to the font record, where centred wins over right; other values go to the DC
    // as given.
    if (align == -1)
        a = (info.m_flags & SkinFontInfo::kCentred)        ? TA_CENTER
            : (info.m_flags & SkinFontInfo::kRightAligned) ? TA_RIGHT
                                                           : TA_LEFT;
    m_oldAlign = dc.SetTextAlign(a);
    // The sign of the background decides, not the kNoBackground flag: a negative value draws
    // transparent text, while 0 is a real colour, black.
    if (info.m_background < 0)
    {
        dc.SetBkColor(0xFFFFFF);
        m_oldBkMode = dc.SetBkMode(TRANSPARENT);
    }
    else
    {
        dc.SetBkColor(static_cast<COLORREF>(info.m_background));
        m_oldBkMode = dc.SetBkMode(OPAQUE);
    }
}

void SkinFontSelection::Select(const SkinFontInfo& info)
{
    // Holding the shared pointer keeps the font alive while it is selected, even if the cache
    // drops its entry meanwhile.
    m_font = SkinManager::Instance().GetCachedFont(info)->font;
    m_oldFont = m_dc->SelectObject(m_font.get());
    m_oldTextColour = m_dc->SetTextColor(static_cast<COLORREF>(info.m_colour));
    // Must be read before the constructor sets a background colour, or Restore would put back the
    // wrong one.
    m_oldBkColour = m_dc->GetBkColor();
}

CSize MeasureSkinText(SkinInfo* skin, const std::wstring& category, const std::wstring& text)
{
    CDC dc;
    dc.CreateCompatibleDC();
    // Declared after the DC and so destroyed before it, while the DC it points to still exists.
    SkinFontSelection font(skin, dc, category, -1);
    return dc.GetTextExtent(text);
}

void SkinFontSelection::Restore()
{
    if (m_dc == nullptr)
        return;
    m_dc->SetBkMode(m_oldBkMode);
    m_dc->SetTextColor(m_oldTextColour);
    m_dc->SetBkColor(m_oldBkColour);
    m_dc->SetTextAlign(m_oldAlign);
    m_dc->SelectObject(m_oldFont);
    // Makes a second call do nothing, so state set on the DC since then is not overwritten.
    m_dc = nullptr;
}
