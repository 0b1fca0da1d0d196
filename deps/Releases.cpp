#include "deps/Releases.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "deps/ApiSetWriter.h"
#include "deps/releases/Codec.h"
#include "deps/releases/ReleaseTables.h"
#include "rtl/Memory.h"
#include "rtl/String.h"

namespace deps {
namespace {

constexpr std::array<TReleaseInfo, 7> kReleases{{
    {TRelease::Xp, "xp", "Windows XP", 5, 1, "2600 x86", false, "", ""},
    {TRelease::Server2003, "2003", "Windows Server 2003", 5, 2, "3790 x86", false, "", ""},
    {TRelease::Vista, "vista", "Windows Vista", 6, 0, "6002 x86", false, "", ""},
    {TRelease::Win7, "7", "Windows 7", 6, 1, "7601 x64", true, "7601 x64", "7 SP1"},
    {TRelease::Win81, "8.1", "Windows 8.1", 6, 3, "9600 x86", false, "9600 x64", "8.1"},
    {TRelease::Win10, "10", "Windows 10", 10, 0, "19041 x64", true, "19041 x64", "10"},
    {TRelease::Win11, "11", "Windows 11", 10, 0, "26200 x64", true, "22621 x64", "11"},
}};

// Where each release's DLL lists and schemas stand in the tables, as
// scripts/make-release-tables.py numbers them: its DLL_LISTS and SCHEMAS.
struct TSources {
  int Lists;  // -1: the release has none
  int SchemaX64, SchemaX86;  // -1: no API sets
  std::uint32_t SchemaVersion;
};
constexpr std::array<TSources, kReleases.size()> kSources{{
    {-1, -1, -1, 0},
    {-1, -1, -1, 0},
    {-1, -1, -1, 0},
    {0, 0, 1, 2},
    {1, 2, 2, 4},
    {2, 3, 3, 6},
    {3, 4, 4, 6},
}};
constexpr int kSchemas = 5;
constexpr std::uint8_t kForwarded = 0x80;
// The loader's ordinals are 16 bits: an entry known by its name alone
// carries one past them, which no import asks for.
constexpr std::uint32_t kByNameOnly = 0x10000;

std::size_t IndexOf(TRelease ARelease) { return static_cast<std::size_t>(ARelease); }
std::uint8_t BitOf(TRelease ARelease) { return static_cast<std::uint8_t>(1u << IndexOf(ARelease)); }

// The releases whose export table is of the given width.
std::uint8_t TablesOfWidth(bool AX64) {
  std::uint8_t mask = 0;
  for (const TReleaseInfo& info : kReleases) {
    if (info.ExportsX64 == AX64) mask |= BitOf(info.Release);
  }
  return mask;
}

// The tables of the given width that can show a function to be of that
// width alone: those no newer than the newest table of the other width. A
// function that only later tables have (Windows 10's, say, where the last
// x86 table is 8.1's) is new, not of one width, and must not count for an
// x64 process on 8.1.
std::uint8_t WidthOnlyWitnesses(bool AX64) {
  std::uint8_t seen = 0, witnesses = 0;
  for (const TReleaseInfo& info : kReleases) {
    if (info.ExportsX64 == AX64) {
      seen |= BitOf(info.Release);
    } else {
      witnesses = seen;
    }
  }
  return witnesses;
}

// A name that the tables of one width (AX64) have and those of the other
// never do, where the other width's tables cannot simply be too old or too
// new to have it: a table of the width older than one of the other width
// has it, and so does one newer than that. RtlAddFunctionTable is in 7's,
// 10's and 11's x64 tables and in no x86 one; __p__commode in every x86
// table and in no x64 one.
bool OfWidthAlone(std::uint8_t AReleases, bool AX64) {
  if (AReleases & TablesOfWidth(!AX64)) return false;
  const std::uint8_t own = AReleases & TablesOfWidth(AX64);
  if (own == 0) return false;
  const unsigned lowest = static_cast<unsigned>(std::countr_zero(own));
  const unsigned highest = 7u - static_cast<unsigned>(std::countl_zero(own));
  for (unsigned between = lowest + 1; between < highest; ++between) {
    if (TablesOfWidth(!AX64) & (1u << between)) return true;
  }
  return false;
}

// The nearest older release whose export table is of the given width.
std::optional<TRelease> OlderOfWidth(TRelease ARelease, bool AX64) {
  for (std::size_t i = IndexOf(ARelease); i-- > 0;) {
    if (kReleases[i].ExportsX64 == AX64) return kReleases[i].Release;
  }
  return std::nullopt;
}

// The tables are compiled in: one that does not read is a broken build,
// which no verdict may be made from.
[[noreturn]] void Broken(std::string_view APart) {
  std::fprintf(stderr, "the compiled-in tables of the Windows releases are broken: %.*s\n",
               static_cast<int>(APart.size()), APart.data());
  std::abort();
}

// Texts kept for the program's life, in blocks that never move: a block
// holds every name that the releases share.
class TTexts {
 public:
  std::string_view Keep(std::string_view AText) {
    if (AText.size() > FRoom) {
      const std::size_t size = std::max(kBlock, AText.size());
      FBlocks.emplace_back(static_cast<char*>(rtl::AllocateTable(size)), TFree{size});
      FNext = FBlocks.back().get();
      FRoom = size;
    }
    std::copy(AText.begin(), AText.end(), FNext);
    const std::string_view kept(FNext, AText.size());
    FNext += AText.size();
    FRoom -= AText.size();
    return kept;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{2} << 20;
  struct TFree {
    std::size_t Size;
    void operator()(char* ABlock) const noexcept { rtl::FreeTable(ABlock, Size); }
  };
  std::vector<std::unique_ptr<char[], TFree>> FBlocks;
  char* FNext = nullptr;
  std::size_t FRoom = 0;
};

// A function of a DLL as any release exports it: the releases that do, by
// their bits; without a name when it is an ordinal's, kept for its
// forwarder.
struct TEntry {
  std::string_view Name;
  std::string_view Forwarder;
  std::uint8_t Releases = 0;
};

struct TDll {
  std::string_view Name;
  std::uint8_t Lists = 0;  // bit 2k: System32 of the k-th DLL list, 2k+1: its SysWOW64
  std::uint8_t Held = 0;   // the releases whose export table holds it
  std::uint32_t First = 0, Count = 0;  // its entries
};

// An API set as one schema has it; the DLLs by their index plus one, 0 for
// none.
struct TSetHost {
  std::uint32_t Set = 0;
  int Schema = 0;
  std::uint32_t Host = 0, Importer = 0, ImporterHost = 0;
};

// What the releases share: the DLLs, every function that any of them
// exports, the API sets.
struct TShared {
  TTexts Texts;
  std::vector<TDll> Dlls;
  std::vector<TEntry, rtl::TTableAllocator<TEntry>> Entries;
  std::vector<std::string_view> Sets;
  std::vector<TSetHost> SetHosts;

  const TDll* Find(std::string_view ALowerName) const {
    const auto at = std::lower_bound(Dlls.begin(), Dlls.end(), ALowerName,
                                     [](const TDll& ADll, std::string_view AName) { return ADll.Name < AName; });
    return at != Dlls.end() && at->Name == ALowerName ? &*at : nullptr;
  }
  std::string_view DllName(std::uint32_t AIndexPlusOne) const {
    return AIndexPlusOne ? Dlls[AIndexPlusOne - 1].Name : std::string_view();
  }
};

const releases::TPacked& Packed() {
  static const releases::TPacked packed(releases::Tables());
  if (packed.Broken() || packed.SectionCount() != 1 + kReleases.size()) Broken("their header");
  return packed;
}

const TShared& DecodeShared() {
  const std::optional<releases::TPlain> bytes = Packed().Section(0);
  if (!bytes) Broken("what the releases share");
  releases::TCursor in(*bytes);
  // Kept for the program's life, as every table made from it.
  auto* shared = new TShared;
  std::string text;

  std::vector<std::string_view> spellings(std::min<std::size_t>(in.Varint(), in.Left()));
  for (std::string_view& spelling : spellings) {
    text.clear();
    in.Text(text);
    spelling = shared->Texts.Keep(text);
  }

  shared->Dlls.resize(std::min<std::size_t>(in.Varint(), in.Left()));
  // Each entry takes three bytes at least: room for them all at once,
  // which only the entries read take up, rather than a copy at each growth.
  shared->Entries.reserve(in.Left() / 3);
  text.clear();
  std::string function, target;
  for (TDll& dll : shared->Dlls) {
    in.Text(text);
    // Sorted, one of each: the look-up halves them.
    if (&dll != shared->Dlls.data() && !((&dll - 1)->Name < text)) Broken("the DLLs' order");
    dll.Name = shared->Texts.Keep(text);
    dll.Lists = in.Byte();
    dll.Held = in.Byte();
    dll.First = static_cast<std::uint32_t>(shared->Entries.size());
    dll.Count = std::min<std::uint32_t>(in.Varint(), static_cast<std::uint32_t>(in.Left()));
    function.clear();
    for (std::uint32_t i = 0; i < dll.Count && !in.Broken(); ++i) {
      TEntry entry;
      in.Text(function);
      entry.Name = shared->Texts.Keep(function);
      entry.Releases = in.Byte();
      if (entry.Releases & kForwarded) {
        const std::uint32_t code = in.Varint();
        if (code / 3 >= spellings.size()) Broken("a forwarder's DLL");
        target.assign(spellings[code / 3]).append(".");
        switch (code % 3) {
          case 0:
            if (function.empty()) Broken("a forwarder without a name");
            target += function;
            break;
          case 1: {
            std::string name;
            in.Text(name);
            target += name;
            break;
          }
          default:
            target.append("#").append(std::to_string(in.Varint()));
        }
        entry.Forwarder = shared->Texts.Keep(target);
        entry.Releases &= static_cast<std::uint8_t>(~kForwarded);
      }
      shared->Entries.push_back(entry);
    }
  }

  shared->Sets.resize(std::min<std::size_t>(in.Varint(), in.Left()));
  text.clear();
  for (std::uint32_t set = 0; set < shared->Sets.size() && !in.Broken(); ++set) {
    in.Text(text);
    shared->Sets[set] = shared->Texts.Keep(text);
    const std::uint8_t schemas = in.Byte();
    if (schemas >> kSchemas) Broken("an API set's schemas");
    for (int schema = 0; schema < kSchemas; ++schema) {
      if (!(schemas & (1u << schema))) continue;
      TSetHost host{set, schema, in.Varint(), in.Varint(), 0};
      if (host.Importer) host.ImporterHost = in.Varint();
      for (const std::uint32_t dll : {host.Host, host.Importer, host.ImporterHost}) {
        if (dll > shared->Dlls.size()) Broken("an API set's host");
      }
      shared->SetHosts.push_back(host);
    }
  }
  if (!in.Done()) Broken("what the releases share");
  return *shared;
}

const TShared& Shared() {
  static const TShared& shared = DecodeShared();
  return shared;
}

std::optional<TApiSetSchema> MakeSchema(const TShared& AShared, int ASchema, std::uint32_t AVersion) {
  std::vector<TApiSet> sets;
  for (const TSetHost& host : AShared.SetHosts) {
    if (host.Schema != ASchema) continue;
    TApiSet set{std::string(AShared.Sets[host.Set]), {}};
    if (host.Host || host.Importer) set.Hosts.push_back({"", std::string(AShared.DllName(host.Host))});
    if (host.Importer) {
      set.Hosts.push_back(
          {std::string(AShared.DllName(host.Importer)), std::string(AShared.DllName(host.ImporterHost))});
    }
    sets.push_back(std::move(set));
  }
  std::string error;
  std::optional<TApiSetSchema> schema = TApiSetSchema::Parse(MakeApiSetSchema(AVersion, sets), error);
  if (!schema) Broken(error);
  return schema;
}

// A DLL's ordinals in one release's table: runs of them, and which of them
// are forwarded, by the entry that holds the forwarder.
struct TOrdinals {
  std::uint32_t Dll = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Runs;  // [first, end)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Forwarded;  // ordinal, entry

  bool Has(std::uint32_t AOrdinal) const {
    const auto run = std::upper_bound(Runs.begin(), Runs.end(), AOrdinal,
                                      [](std::uint32_t AValue, const auto& ARun) { return AValue < ARun.first; });
    return run != Runs.begin() && AOrdinal < std::prev(run)->second;
  }
};

// What a release's table says of a process of one width: its own entries,
// and where the table is of the other width, what else counts and what
// does not.
struct TWidthRule {
  std::uint8_t Own = 0;
  bool OtherWidth = false;
  bool X64 = false;
  std::optional<TRelease> Older;  // the nearest older table of the process's width
  std::uint8_t OlderBit = 0, SameWidth = 0, OtherTables = 0;
};

TWidthRule RuleFor(TRelease ARelease, bool AX64) {
  TWidthRule rule;
  rule.Own = BitOf(ARelease);
  rule.X64 = AX64;
  // A table of the other width stands in for the release's DLL of the
  // process's width: what the same-width table of the release before
  // exports counts too, and so do the functions of the process's width
  // alone, which no table of the other width has; those of the table's own
  // width alone do not.
  rule.OtherWidth = InfoOf(ARelease).ExportsX64 != AX64;
  if (rule.OtherWidth) {
    rule.Older = OlderOfWidth(ARelease, AX64);
    if (rule.Older) rule.OlderBit = BitOf(*rule.Older);
    rule.SameWidth = WidthOnlyWitnesses(AX64);
    rule.OtherTables = TablesOfWidth(!AX64);
  }
  return rule;
}

// How the table that ARule reads exports the function whose entries are
// AGroup (one name, an entry for each forwarder): absent when it does not;
// else its forwarder, empty when the DLL has the function itself.
std::optional<std::string_view> NamedExport(std::span<const TEntry> AGroup, const TWidthRule& ARule) {
  if (AGroup.empty() || AGroup.front().Name.empty()) return std::nullopt;
  std::uint8_t releases = 0;
  for (const TEntry& entry : AGroup) releases |= entry.Releases;
  // What the table of the other width has only because it is of that
  // width is not the process's.
  if (ARule.OtherWidth && OfWidthAlone(releases, !ARule.X64)) return std::nullopt;
  for (const TEntry& entry : AGroup) {
    if (entry.Releases & ARule.Own) return entry.Forwarder;
  }
  if (ARule.OtherWidth &&
      ((releases & ARule.OlderBit) || ((releases & ARule.SameWidth) && !(releases & ARule.OtherTables)))) {
    return std::string_view();
  }
  return std::nullopt;
}

}  // namespace

std::span<const TReleaseInfo> Releases() { return kReleases; }

const TReleaseInfo& InfoOf(TRelease ARelease) { return kReleases[IndexOf(ARelease)]; }

std::optional<TRelease> ReleaseNamed(std::string_view AName) {
  std::string name = rtl::AsciiLower(AName);
  for (const std::string_view prefix : {"windows", "win"}) {
    if (name.starts_with(prefix)) {
      name.erase(0, prefix.size());
      break;
    }
  }
  for (const TReleaseInfo& info : kReleases) {
    if (info.Short == name) return info.Release;
  }
  return std::nullopt;
}

// One release's ordinals and API set schemas; the export tables made from
// them as they are asked for.
struct TReleaseTables::TData {
  TRelease Release{};
  std::vector<TOrdinals> Ordinals;  // by DLL, in the DLLs' order
  std::array<std::optional<TApiSetSchema>, 2> ApiSets;  // [x64]

  mutable std::mutex Lock;
  // By DLL and width: each DLL as a file of the walk's, and its export
  // table, each made the first time it is asked for.
  mutable std::unordered_map<std::uint64_t, std::unique_ptr<TFile>> Files;
  mutable std::unordered_map<std::uint64_t, std::unique_ptr<probe::TExports>> Tables;

  static const TData* Decode(TRelease ARelease);
  const TOrdinals* OrdinalsOf(std::uint32_t ADll) const {
    const auto at = std::lower_bound(Ordinals.begin(), Ordinals.end(), ADll,
                                     [](const TOrdinals& AOrdinals, std::uint32_t ADll) { return AOrdinals.Dll < ADll; });
    return at != Ordinals.end() && at->Dll == ADll ? &*at : nullptr;
  }
  std::unique_ptr<probe::TExports> Assemble(std::uint32_t ADll, bool AX64) const;
  // How the table exports AOrdinal of ADll, as NamedExport says it of a name.
  std::optional<std::string_view> OrdinalExport(std::uint32_t ADll, std::uint32_t AOrdinal,
                                                const TWidthRule& ARule) const;
};

const TReleaseTables::TData* TReleaseTables::TData::Decode(TRelease ARelease) {
  const TShared& shared = Shared();
  const std::optional<releases::TPlain> bytes = Packed().Section(1 + IndexOf(ARelease));
  if (!bytes) Broken(InfoOf(ARelease).Name);
  releases::TCursor in(*bytes);
  // Kept for the program's life, as every table made from it.
  auto* data = new TData;
  data->Release = ARelease;
  for (std::uint32_t dll = 0; dll < shared.Dlls.size() && !in.Broken(); ++dll) {
    if (!(shared.Dlls[dll].Held & BitOf(ARelease))) continue;
    TOrdinals ordinals{dll, {}, {}};
    std::uint32_t end = 0;
    for (std::uint32_t runs = in.Varint(); runs > 0 && !in.Broken(); --runs) {
      const std::uint64_t first = std::uint64_t{end} + in.Varint();
      const std::uint64_t last = first + in.Varint();
      if (last > 0xFFFF) Broken("an ordinal past 16 bits");
      ordinals.Runs.emplace_back(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last + 1));
      end = static_cast<std::uint32_t>(last + 1);
    }
    std::uint32_t ordinal = 0;
    std::int64_t entry = -1;
    for (std::uint32_t forwarded = in.Varint(); forwarded > 0 && !in.Broken(); --forwarded) {
      const std::uint64_t next = ordinal ? std::uint64_t{ordinal} + in.Varint() + 1 : in.Varint();
      const std::uint32_t step = in.Varint();
      entry += 1 + (step % 2 ? -std::int64_t{step / 2} - 1 : std::int64_t{step / 2});
      if (next > 0xFFFF || entry < 0 || entry >= shared.Dlls[dll].Count) Broken("a forwarded ordinal");
      ordinal = static_cast<std::uint32_t>(next);
      ordinals.Forwarded.emplace_back(ordinal, shared.Dlls[dll].First + static_cast<std::uint32_t>(entry));
    }
    data->Ordinals.push_back(std::move(ordinals));
  }
  if (!in.Done()) Broken(InfoOf(ARelease).Name);

  const TSources& sources = kSources[IndexOf(ARelease)];
  if (sources.SchemaX64 >= 0) {
    data->ApiSets[true] = MakeSchema(shared, sources.SchemaX64, sources.SchemaVersion);
    data->ApiSets[false] = sources.SchemaX86 == sources.SchemaX64
                               ? data->ApiSets[true]
                               : MakeSchema(shared, sources.SchemaX86, sources.SchemaVersion);
  }
  return data;
}

std::unique_ptr<probe::TExports> TReleaseTables::TData::Assemble(std::uint32_t ADll, bool AX64) const {
  const TShared& shared = Shared();
  const TDll& dll = shared.Dlls[ADll];
  const std::span<const TEntry> entries(shared.Entries.data() + dll.First, dll.Count);
  auto table = std::make_unique<probe::TExports>();
  std::vector<probe::TExport>& exports = table->Entries;
  const TWidthRule rule = RuleFor(Release, AX64);
  // (Read out of its optional at once: GCC takes a later read of it for
  // one that may not be set.)
  const bool hasOlder = rule.Older.has_value();
  const TRelease older = rule.Older.value_or(Release);
  // One pass, in the names' order, which the look-ups then keep.
  for (std::size_t i = 0; i < entries.size();) {
    // The entries of one name lie together, one for each forwarder.
    std::size_t next = i;
    while (next < entries.size() && entries[next].Name == entries[i].Name) ++next;
    if (const std::optional<std::string_view> forwarder = NamedExport(entries.subspan(i, next - i), rule)) {
      exports.push_back({kByNameOnly, entries[i].Name, *forwarder});
    }
    i = next;
  }
  const TOrdinals* ordinals = OrdinalsOf(ADll);
  if (ordinals) {
    auto forwarded = ordinals->Forwarded.begin();
    for (const auto& [first, end] : ordinals->Runs) {
      for (std::uint32_t ordinal = first; ordinal < end; ++ordinal) {
        while (forwarded != ordinals->Forwarded.end() && forwarded->first < ordinal) ++forwarded;
        const bool isForwarded = forwarded != ordinals->Forwarded.end() && forwarded->first == ordinal;
        exports.push_back({ordinal, {}, isForwarded ? shared.Entries[forwarded->second].Forwarder : std::string_view()});
      }
    }
    if (!ordinals->Runs.empty()) table->OrdinalBase = ordinals->Runs.front().first;
  }

  if (hasOlder) {
    if (const TOrdinals* olderOrdinals = TReleaseTables::Of(older).FData->OrdinalsOf(ADll)) {
      for (const auto& [first, end] : olderOrdinals->Runs) {
        for (std::uint32_t ordinal = first; ordinal < end; ++ordinal) {
          if (!ordinals || !ordinals->Has(ordinal)) exports.push_back({ordinal, {}, {}});
        }
      }
    }
  }
  table->Index();
  return table;
}

const TReleaseTables& TReleaseTables::Of(TRelease ARelease) {
  static std::array<std::once_flag, kReleases.size()> decoded;
  static TReleaseTables tables[kReleases.size()];
  const std::size_t index = IndexOf(ARelease);
  std::call_once(decoded[index], [&] { tables[index].FData = TData::Decode(ARelease); });
  return tables[index];
}

bool TReleaseTables::Ships(std::string_view ALowerName, bool AX64) const {
  const TDll* dll = Shared().Find(ALowerName);
  if (!dll) return false;
  const int lists = kSources[IndexOf(FData->Release)].Lists;
  const int folder = AX64 ? 0 : 1;
  if (lists >= 0) return dll->Lists & (1u << (2 * lists + folder));
  // No lists of its own: the DLLs of its export table, and those of
  // Windows 7's lists whose exports no table holds, whose presence then
  // cannot be told either way.
  if (dll->Held & BitOf(FData->Release)) return true;
  return dll->Held == 0 && (dll->Lists & (1u << (2 * kSources[IndexOf(TRelease::Win7)].Lists + folder)));
}

std::optional<std::string_view> TReleaseTables::TData::OrdinalExport(std::uint32_t ADll, std::uint32_t AOrdinal,
                                                                     const TWidthRule& ARule) const {
  if (const TOrdinals* ordinals = OrdinalsOf(ADll); ordinals && ordinals->Has(AOrdinal)) {
    const auto forwarded = std::lower_bound(ordinals->Forwarded.begin(), ordinals->Forwarded.end(),
                                            std::pair(AOrdinal, std::uint32_t{0}));
    if (forwarded != ordinals->Forwarded.end() && forwarded->first == AOrdinal) {
      return Shared().Entries[forwarded->second].Forwarder;
    }
    return std::string_view();
  }
  if (ARule.Older) {
    const TOrdinals* older = TReleaseTables::Of(*ARule.Older).FData->OrdinalsOf(ADll);
    if (older && older->Has(AOrdinal)) return std::string_view();
  }
  return std::nullopt;
}

const TFile* TReleaseTables::File(std::string_view ALowerName, bool AX64) const {
  const TShared& shared = Shared();
  const TDll* dll = shared.Find(ALowerName);
  if (!dll || !(dll->Held & BitOf(FData->Release))) return nullptr;
  const auto index = static_cast<std::uint32_t>(dll - shared.Dlls.data());
  const TReleaseExports* exports = AllExports(ALowerName);
  const std::lock_guard lock(FData->Lock);
  std::unique_ptr<TFile>& file = FData->Files[std::uint64_t{index} * 2 + AX64];
  if (!file) {
    file = std::make_unique<TFile>();
    file->OfRelease = TFile::TOfRelease{exports, FData->Release, AX64};
  }
  return file.get();
}

const probe::TExports* TReleaseTables::Exports(std::string_view ALowerName, bool AX64) const {
  const TShared& shared = Shared();
  const TDll* dll = shared.Find(ALowerName);
  if (!dll || !(dll->Held & BitOf(FData->Release))) return nullptr;
  const auto index = static_cast<std::uint32_t>(dll - shared.Dlls.data());
  const std::lock_guard lock(FData->Lock);
  std::unique_ptr<probe::TExports>& table = FData->Tables[std::uint64_t{index} * 2 + AX64];
  if (!table) table = FData->Assemble(index, AX64);
  return table.get();
}

const TReleaseExports* TReleaseTables::AllExports(std::string_view ALowerName) {
  const TShared& shared = Shared();
  const TDll* dll = shared.Find(ALowerName);
  if (!dll || dll->Held == 0) return nullptr;
  const auto index = static_cast<std::uint32_t>(dll - shared.Dlls.data());
  static std::mutex lock;
  static std::unordered_map<std::uint32_t, std::unique_ptr<TReleaseExports>> made;
  const std::lock_guard guard(lock);
  std::unique_ptr<TReleaseExports>& exports = made[index];
  if (!exports) {
    exports = std::make_unique<TReleaseExports>();
    exports->FDll = index;
    const std::span<const TEntry> entries(shared.Entries.data() + dll->First, dll->Count);
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      if (i == 0 || entries[i].Name != entries[i - 1].Name) exports->FGroups.push_back(i);
    }
    exports->FGroups.push_back(static_cast<std::uint32_t>(entries.size()));
    const std::size_t groups = exports->FGroups.size() - 1;
    const auto nameOf = [&](std::size_t AGroup) { return entries[exports->FGroups[AGroup]].Name; };
    exports->FByName.Reserve(groups, nameOf);
    for (std::size_t group = 0; group < groups; ++group) {
      if (!nameOf(group).empty()) exports->FByName.Add(nameOf(group), group, nameOf);
    }
  }
  return exports.get();
}

TReleaseExports::TPlace TReleaseExports::Find(const probe::TImportedFunction& AFunction) const {
  TPlace place;
  if (AFunction.Ordinal) {
    place.Ordinal = *AFunction.Ordinal;
    return place;
  }
  const TShared& shared = Shared();
  const TDll& dll = shared.Dlls[FDll];
  const auto nameOf = [&](std::size_t AGroup) { return shared.Entries[dll.First + FGroups[AGroup]].Name; };
  if (const std::optional<std::size_t> group = FByName.Find(AFunction.Name, nameOf)) {
    place.Group = static_cast<std::uint32_t>(*group);
  }
  return place;
}

std::optional<std::string_view> TReleaseExports::In(TPlace APlace, TRelease ARelease, bool AX64) const {
  // Each release's rules for both widths, worked out once.
  static const auto rules = [] {
    std::array<TWidthRule, 2 * kReleases.size()> all;
    for (const TReleaseInfo& info : kReleases) {
      for (const bool x64 : {false, true}) all[2 * IndexOf(info.Release) + x64] = RuleFor(info.Release, x64);
    }
    return all;
  }();
  const TWidthRule& rule = rules[2 * IndexOf(ARelease) + AX64];
  const TShared& shared = Shared();
  const TDll& dll = shared.Dlls[FDll];
  // A release whose table does not hold the DLL says nothing of it.
  if (!(dll.Held & rule.Own)) return std::nullopt;
  if (APlace.Ordinal != kNowhere) return TReleaseTables::Of(ARelease).FData->OrdinalExport(FDll, APlace.Ordinal, rule);
  if (APlace.Group == kNowhere) return std::nullopt;
  const std::span<const TEntry> group(shared.Entries.data() + dll.First + FGroups[APlace.Group],
                                      FGroups[APlace.Group + 1] - FGroups[APlace.Group]);
  return NamedExport(group, rule);
}

const std::optional<TApiSetSchema>& TReleaseTables::ApiSets(bool AX64) const { return FData->ApiSets[AX64]; }

}  // namespace deps
