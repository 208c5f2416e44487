#include "DirectoryLister.h"

#include <algorithm>
#include <locale>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>

#include "kestrum/plugin.h"
#include "windows/find_files.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("7ECBD110-B8C2-402B-BB88-1D7F2A0EFEF0");
constexpr const char* kTypeName = "DirectoryLister";

enum Link {
  kPath,
  kOnFolder,
  kFolderIndex,
  kFolderName,
  kOnFile,
  kFileIndex,
  kFileName,
  kFileTypes,
  kLinkCount
};

constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::TextLink("IN: Path"),
    {"ChannelCaller", kAnyChannelGuid, "OnFolderOut"},
    kestrum::ValueLink("Folders Array Index"),
    kestrum::TextLink("Folders Array"),
    {"ChannelCaller", kAnyChannelGuid, "OnFileOut"},
    kestrum::ValueLink("Files Array Index"),
    kestrum::TextLink("Files Array"),
    kestrum::TextLink("Desired File Types (optional)"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

// boost's case-insensitive algorithms need the standard ctype facet, which
// exists for wchar_t and not for char16_t: names are worked on as wstring,
// one UTF-16 unit per element, so the order stays that of UTF-16 units.
std::wstring Widen(const char16_t* s) {
  std::wstring out;
  if (s == nullptr) return out;
  for (; *s; ++s) out.push_back(static_cast<wchar_t>(*s));
  return out;
}

std::u16string Narrow16(const std::wstring& s) {
  std::u16string out(s.size(), u'\0');
  std::transform(s.begin(), s.end(), out.begin(), [](wchar_t c) { return static_cast<char16_t>(c); });
  return out;
}

// The user's native locale; the classic one when the environment names a
// locale this machine does not have.
std::locale NativeLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

// Upper-cases through one facet fetched once, not once per character.
// The facet lives as long as the locale that holds it: both are kept.
struct UpperCase {
  explicit UpperCase(std::locale l) : loc(std::move(l)), ctype(&std::use_facet<std::ctype<wchar_t>>(loc)) {}
  wchar_t operator()(wchar_t c) const { return ctype->toupper(c); }
  std::locale loc;
  const std::ctype<wchar_t>* ctype;
};

bool UpperLess(const UpperCase& upper, const std::wstring& a, const std::wstring& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const wchar_t x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

struct SearchCloser {
  HANDLE search;
  ~SearchCloser() {
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
};

}  // namespace

KESTRUM_PLUGIN(DirectoryLister, kIdentity, kLinks, kLinkCount)

DirectoryLister::DirectoryLister() { kestrum::DeclareChannel(*this, kIdentity, kLinks); }

DirectoryLister::~DirectoryLister() = default;

void DirectoryLister::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

bool DirectoryLister::StringSorter(std::u16string a, std::u16string b) {
  try {
    return UpperLess(UpperCase(NativeLocale()), Widen(a.c_str()), Widen(b.c_str()));
  } catch (...) {
    return a < b;
  }
}

void DirectoryLister::CallChannel() {
  kestrum::GuardRun(*this, [this] {
    Vyr_Channel* children[kLinkCount];
    for (int i = 0; i < kLinkCount; ++i) children[i] = GetChild(i);

    std::vector<std::wstring> types;
    if (children[kFileTypes] != nullptr) {
      const std::wstring text = Widen(kestrum::AsText(children[kFileTypes])->GetWString());
      // split gives one empty token for an empty text; an empty text wants no files.
      if (!text.empty()) boost::algorithm::split(types, text, boost::algorithm::is_any_of(L", ;"));
    }
    for (int i = 0; i < kFileTypes; ++i) {
      if (children[i] == nullptr) {
        hostEngine->ErrorMessage("DirectoryLister: necessary children not attached.");
        return;
      }
    }

    const char16_t* pattern = kestrum::AsText(children[kPath])->GetWString();
    WIN32_FIND_DATAW found;
    SearchCloser search{FindFirstFileW(pattern != nullptr ? pattern : u"", &found)};
    if (search.search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      kestrum::SetFloat(children[kFolderIndex], static_cast<float>(error));
      hostEngine->InfoMessage("DirectoryLister: no files found");
      return;
    }

    const UpperCase upperGlobal{std::locale()};  // the current global locale, for the dot and the endings
    const auto same = [&upperGlobal](wchar_t a, wchar_t b) { return upperGlobal(a) == upperGlobal(b); };
    std::vector<std::wstring> folders, files;
    do {
      std::wstring name = Widen(found.cFileName);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!boost::algorithm::starts_with(name, L".", same)) folders.push_back(std::move(name));
      } else {
        for (const std::wstring& type : types) {
          if (boost::algorithm::ends_with(name, type, same)) {
            files.push_back(std::move(name));
            break;
          }
        }
      }
    } while (FindNextFileW(search.search, &found));
    // Closed before any callback: a callback may list again or delete files.
    FindClose(search.search);
    search.search = INVALID_HANDLE_VALUE;

    // The native locale is built once per run, and each name upper-cased
    // once: comparing the upper-case forms is StringSorter's order.
    const UpperCase upperNative(NativeLocale());
    const auto sortNames = [&upperNative](std::vector<std::wstring>& names) {
      std::vector<std::pair<std::wstring, std::size_t>> keyed;
      keyed.reserve(names.size());
      for (std::size_t i = 0; i < names.size(); ++i) {
        std::wstring upper = names[i];
        for (wchar_t& c : upper) c = upperNative(c);
        keyed.emplace_back(std::move(upper), i);
      }
      std::sort(keyed.begin(), keyed.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<std::wstring> sorted;
      sorted.reserve(names.size());
      for (const auto& k : keyed) sorted.push_back(std::move(names[k.second]));
      names.swap(sorted);
    };
    sortNames(folders);
    sortNames(files);

    const auto report = [](const std::vector<std::wstring>& names, Vyr_Channel* index, Vyr_Channel* element,
                           Vyr_Channel* callback) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        kestrum::SetFloat(index, static_cast<float>(i));
        kestrum::AsText(element)->SetWString(Narrow16(names[i]).c_str());
        callback->CallChannel();
      }
    };
    report(folders, children[kFolderIndex], children[kFolderName], children[kOnFolder]);
    report(files, children[kFileIndex], children[kFileName], children[kOnFile]);
  });
}
