// What ships, read back from the built files as Windows reads them: the version resource
// through GetFileVersionInfoW, and from the file's own headers the loader flags (ASLR,
// high-entropy ASLR on 64-bit, DEP), the relocations ASLR needs, the stripped symbol
// table with its debug link, and the DLLs it imports, which must all be the system's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

struct Artifact {
  const char* file;
  DWORD type;  // VFT_DLL or VFT_APP
};

// The names carry no folder, and PeFile opens them relative to the current directory, so the tests
// must run where the built files lie.
const Artifact kArtifacts[] = {
    {"qzrcng.dll", VFT_DLL},  {"qzrpkcs1.dll", VFT_DLL}, {"qzrdlgs1.dll", VFT_DLL},
    {"ksptool.exe", VFT_APP}, {"qzrtoken.exe", VFT_APP},
};

// What every Windows installation has; the C++ runtime, libgcc, winpthread, libssp and
// libgcrypt are linked into each file.
const std::set<std::string> kSystemDlls = {
    "advapi32.dll", "bcrypt.dll", "crypt32.dll", "kernel32.dll", "msvcrt.dll",
    "ncrypt.dll",   "ntdll.dll",  "user32.dll",  "ws2_32.dll",
};

// The width of the test program stands for that of the files, so both must be built for the same
// target.
constexpr bool k64Bit = sizeof(void*) == 8;

// Widens character by character, which is right for ASCII text such as the file names and version
// used here.
std::wstring Wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// Holds one file's version block in memory. Found must be true before the other methods are used,
// and the pointer from Fixed leads into that block, so it is good only while the object lives.
class VersionResource {
 public:
  explicit VersionResource(const char* file) {
    const std::wstring name = Wide(file);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &handle);
    if (size == 0) return;
    m_data.resize(size);
    // A failed read drops the buffer, so Found is false whichever of the two calls failed.
    if (!GetFileVersionInfoW(name.c_str(), 0, size, m_data.data())) m_data.clear();
  }
  bool Found() const { return !m_data.empty(); }

  const VS_FIXEDFILEINFO* Fixed() const {
    void* value = nullptr;
    UINT length = 0;
    // The path of a single backslash asks for the root block. An answer shorter than the structure
    // is refused, since the caller reads its fields.
    if (!VerQueryValueW(m_data.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
      return nullptr;
    }
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  // A value of the US English, Unicode string table that the translation list names.
  std::wstring Text(const wchar_t* name) const {
    // The table's name is the language and the code page in hexadecimal: 0409 is US English and
    // 04B0 is 1200, Unicode.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    // A missing text comes back empty, so comparing it with the expected one fails without a
    // special case.
    if (!VerQueryValueW(m_data.data(), path.c_str(), &value, &length) || length == 0) return L"";
    return static_cast<const wchar_t*>(value);
  }

  bool NamesTheEnglishUnicodeTable() const {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_data.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < 4) {
      return false;
    }
    // Looks at the first pair of the list, two 16-bit words, which is why at least 4 bytes are
    // required above.
    const WORD* pair = static_cast<const WORD*>(value);
    return pair[0] == 0x0409 && pair[1] == 1200;
  }

 private:
  std::vector<BYTE> m_data;
};

// The headers of a PE file as they lie in the file, and what its import table names.
class PeFile {
 public:
  // m_valid is set last, so each early return leaves Valid false, be it for a short file, a wrong
  // signature or a cut section table. A file that cannot be opened reads as empty and ends at the
  // first size check.
  explicit PeFile(const char* file) {
    std::ifstream in(file, std::ios::binary);
    m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (m_bytes.size() < sizeof(IMAGE_DOS_HEADER)) return;
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, m_bytes.data(), sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) return;
    const size_t at = static_cast<size_t>(dos.e_lfanew);
    if (at + sizeof(IMAGE_NT_HEADERS) > m_bytes.size()) return;
    // Copied instead of cast, because an offset taken from the file need not be aligned for the
    // structure.
    std::memcpy(&m_headers, m_bytes.data() + at, sizeof m_headers);
    if (m_headers.Signature != IMAGE_NT_SIGNATURE) return;
    // The section table follows the optional header, whose size is taken from the file header and
    // not from the structure. With the headers at 128 and a 64-bit optional header of 240 bytes,
    // the table starts at 128 + 24 + 240 = 392.
    const size_t sections = at + offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                            m_headers.FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < m_headers.FileHeader.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section;
      const size_t sectionAt = sections + i * sizeof section;
      if (sectionAt + sizeof section > m_bytes.size()) return;
      std::memcpy(&section, m_bytes.data() + sectionAt, sizeof section);
      m_sections.push_back(section);
    }
    m_valid = true;
  }

  bool Valid() const { return m_valid; }
  const IMAGE_NT_HEADERS& Headers() const { return m_headers; }

  // Names longer than eight characters (".gnu_debuglink", ".debug_info") are "/N": the
  // offset of the name in the string table behind the symbols.
  std::vector<std::string> SectionNames() const {
    std::vector<std::string> names;
    // A symbol record takes 18 bytes, and the string table follows the last one. Symbols at 1000
    // and a count of 10 put the strings at 1180, so the section "/4" has its name at 1184. With no
    // symbols left, the strings begin right at the pointer.
    const size_t strings = m_headers.FileHeader.PointerToSymbolTable +
                           m_headers.FileHeader.NumberOfSymbols * size_t{18};
    for (const IMAGE_SECTION_HEADER& section : m_sections) {
      const char* shortName = reinterpret_cast<const char*>(section.Name);
      // A name of exactly eight characters has no closing zero in the header, so the length must
      // be bounded.
      std::string name(shortName, strnlen(shortName, IMAGE_SIZEOF_SHORT_NAME));
      if (name.size() > 1 && name[0] == '/' && m_headers.FileHeader.PointerToSymbolTable != 0) {
        const size_t at = strings + std::strtoul(name.c_str() + 1, nullptr, 10);
        name.clear();
        // Stops at the closing zero or at the end of the file; an offset beyond the file gives an
        // empty name.
        for (size_t i = at; i < m_bytes.size() && m_bytes[i] != '\0'; ++i) name += m_bytes[i];
      }
      names.push_back(name);
    }
    return names;
  }

  // The contents of the first section of that name as they lie in the file.
  std::string SectionContents(const std::string& wanted) const {
    // SectionNames gives one name for each entry of m_sections in the same order, so an index
    // found here fits both lists.
    const std::vector<std::string> names = SectionNames();
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] != wanted) continue;
      const size_t at = m_sections[i].PointerToRawData;
      // The raw size is padded to the file alignment, while the virtual size can go beyond what
      // the file stores. The smaller one is the real content: 20 bytes in a raw block of 512 give
      // 20.
      const size_t size = std::min<size_t>(m_sections[i].Misc.VirtualSize, m_sections[i].SizeOfRawData);
      if (at + size > m_bytes.size()) return "";
      return std::string(m_bytes.data() + at, size);
    }
    return "";
  }

  // The lower-case names of the import directory's DLLs; empty when it cannot be read.
  std::vector<std::string> ImportedDlls() const {
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY& directory =
        m_headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    size_t at = 0;
    // The directory gives an address in the loaded image, which has to be turned into a place in
    // the file first.
    if (!FileOffset(directory.VirtualAddress, at)) return names;
    // The table is read up to a descriptor whose Name is 0. Running past the file, or a name that
    // maps to no section, discards the names found so far, so a partly read table cannot pass for
    // a complete one.
    for (;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      IMAGE_IMPORT_DESCRIPTOR entry;
      if (at + sizeof entry > m_bytes.size()) return {};
      std::memcpy(&entry, m_bytes.data() + at, sizeof entry);
      if (entry.Name == 0) break;
      size_t nameAt = 0;
      if (!FileOffset(entry.Name, nameAt)) return {};
      std::string name;
      for (; nameAt < m_bytes.size() && m_bytes[nameAt] != '\0'; ++nameAt) {
        // The names are lowered because case varies between import tables and kSystemDlls is in
        // lower case. The cast keeps negative char values away from tolower, where they are
        // undefined.
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(m_bytes[nameAt])));
      }
      names.push_back(name);
    }
    return names;
  }

 private:
  bool FileOffset(DWORD rva, size_t& offset) const {
    for (const IMAGE_SECTION_HEADER& section : m_sections) {
      // Only the part of a section that is stored in the file has an offset. For a section at
      // address 0x1000 with 0x200 bytes stored at 0x400, address 0x1010 maps to 0x410, while
      // 0x1200 is outside.
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
        offset = section.PointerToRawData + (rva - section.VirtualAddress);
        return offset < m_bytes.size();
      }
    }
    return false;
  }

  std::vector<char> m_bytes;
  IMAGE_NT_HEADERS m_headers = {};
  std::vector<IMAGE_SECTION_HEADER> m_sections;
  bool m_valid = false;
};

TEST(ReleaseFiles, EachCarriesTheProductsVersionResource) {
  unsigned words[4] = {};
  // All four numbers must be present, since each fills one half of a version word below.
  ASSERT_EQ(std::sscanf(QZR_VERSION_TEXT, "%u.%u.%u.%u", &words[0], &words[1], &words[2], &words[3]), 4);
  const std::wstring version = Wide(QZR_VERSION_TEXT);
  for (const Artifact& artifact : kArtifacts) {
    SCOPED_TRACE(artifact.file);
    const VersionResource resource(artifact.file);
    ASSERT_TRUE(resource.Found()) << "no version resource, error " << GetLastError();
    const VS_FIXEDFILEINFO* fixed = resource.Fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, words[0] << 16 | words[1]);
    EXPECT_EQ(fixed->dwFileVersionLS, words[2] << 16 | words[3]);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, artifact.type);
    // The mask tells which flag bits are valid, so the others are left out.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug or pre-release flag";
    EXPECT_TRUE(resource.NamesTheEnglishUnicodeTable());
    EXPECT_EQ(resource.Text(L"ProductName"), L"Korvane Key Storage Provider");
    EXPECT_EQ(resource.Text(L"FileVersion"), version);
    EXPECT_EQ(resource.Text(L"ProductVersion"), version);
    EXPECT_EQ(resource.Text(L"OriginalFilename"), Wide(artifact.file));
    // Compares just the first eight characters; what follows may differ from file to file.
    EXPECT_EQ(resource.Text(L"FileDescription").compare(0, 8, L"Korvane "), 0)
        << "a description of its own";
  }
}

TEST(ReleaseFiles, LoaderFlagsAskForAslrAndDep) {
  for (const Artifact& artifact : kArtifacts) {
    SCOPED_TRACE(artifact.file);
    const PeFile pe(artifact.file);
    ASSERT_TRUE(pe.Valid());
    const IMAGE_NT_HEADERS& headers = pe.Headers();
    // The two header forms differ in layout, and IMAGE_NT_HEADERS is the one for the test's own
    // width. A mismatch here means that the fields checked below were read from the wrong places.
    EXPECT_EQ(headers.FileHeader.Machine,
              k64Bit ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(headers.OptionalHeader.Magic,
              k64Bit ? IMAGE_NT_OPTIONAL_HDR64_MAGIC : IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    const WORD flags = headers.OptionalHeader.DllCharacteristics;
    EXPECT_TRUE(flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) << "ASLR";
    EXPECT_TRUE(flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) << "DEP";
    EXPECT_EQ((flags & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA) != 0, k64Bit)
        << "high-entropy ASLR on 64-bit (it has no meaning on 32-bit)";
    // A file without relocations cannot be moved, whatever its flags ask.
    EXPECT_EQ(headers.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED, 0);
    EXPECT_NE(headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);
  }
}

TEST(ReleaseFiles, StrippedWithTheirDebugInformationBeside) {
  for (const Artifact& artifact : kArtifacts) {
    SCOPED_TRACE(artifact.file);
    const PeFile pe(artifact.file);
    ASSERT_TRUE(pe.Valid());
    EXPECT_EQ(pe.Headers().FileHeader.NumberOfSymbols, 0u) << "a symbol table is left";
    const std::vector<std::string> sections = pe.SectionNames();
    for (const std::string& name : sections) {
      // A name shorter than seven characters is compared as it is and simply differs.
      EXPECT_NE(name.compare(0, 7, ".debug_"), 0) << name << ": debug information is left";
    }
    EXPECT_EQ(std::count(sections.begin(), sections.end(), ".gnu_debuglink"), 1) << "no debug link";
    // The link is the debug file's name, zero-padded, and its checksum.
    const std::string link = pe.SectionContents(".gnu_debuglink");
    // c_str ends the text at the first zero, which cuts off the padding and the checksum. A
    // missing section gives an empty text and fails here.
    EXPECT_EQ(std::string(link.c_str()), std::string(artifact.file) + ".debug");
    const PeFile debug((std::string(artifact.file) + ".debug").c_str());
    ASSERT_TRUE(debug.Valid()) << "no debug file beside it";
    // The reverse of the checks above: what was stripped from the shipped file must be found in
    // this one.
    EXPECT_NE(debug.Headers().FileHeader.NumberOfSymbols, 0u);
    const std::vector<std::string> debugSections = debug.SectionNames();
    EXPECT_EQ(std::count(debugSections.begin(), debugSections.end(), ".debug_info"), 1);
  }
}

TEST(ReleaseFiles, ImportOnlySystemDlls) {
  for (const Artifact& artifact : kArtifacts) {
    SCOPED_TRACE(artifact.file);
    const PeFile pe(artifact.file);
    ASSERT_TRUE(pe.Valid());
    const std::vector<std::string> imports = pe.ImportedDlls();
    // ImportedDlls also returns an empty list when the table cannot be read; without this check
    // the loop would not run and the test would pass.
    EXPECT_FALSE(imports.empty()) << "no import table read";
    for (const std::string& dll : imports) {
      EXPECT_EQ(kSystemDlls.count(dll), 1u) << dll << " is not a system DLL";
    }
  }
}

}  // namespace
