#pragma once
// What an image needs from other DLLs and what it offers them: its import
// and delay-load directories, and its export table. Only the headers and
// these tables are read, through the section map, each read bounded; a
// hostile table ends as a problem of this image, never as a fault, a hang
// or unbounded memory.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/NameIndex.h"
#include "rtl/Stream.h"

namespace probe {

// One function that an image imports: by name, or by ordinal alone. The
// name is a view: into what the image's tables keep, or, for a function
// made by hand, into what its maker keeps.
struct TImportedFunction {
  std::string_view Name;                 // empty when imported by ordinal
  std::optional<std::uint16_t> Ordinal;  // set when imported by ordinal
  // Where the name is likely to be in the DLL's table of export names, as
  // the linker guessed it: a guess, checked before it is used, and no part
  // of what is imported. 0 when the reader did not take it.
  std::uint16_t Hint = 0;
  bool operator==(const TImportedFunction& AOther) const {
    return Name == AOther.Name && Ordinal == AOther.Ordinal;
  }
};

// One DLL named by the import or the delay-load directory, with the
// functions taken from it, in the table's order.
struct TImportedDll {
  std::string Name;
  bool Delay = false;
  std::vector<TImportedFunction> Functions;
  bool operator==(const TImportedDll&) const = default;
};

// The texts are views into what the table that holds the entry keeps.
struct TExport {
  std::uint32_t Ordinal = 0;
  std::string_view Name;       // empty when exported by ordinal only
  std::string_view Forwarder;  // "DLL.Function" or "DLL.#12" when forwarded
  bool operator==(const TExport&) const = default;
};

// The export table: every ordinal that holds a function, with its names
// (an ordinal may have several) and its forwarder.
class TExports {
 public:
  std::uint32_t OrdinalBase = 0;
  // By name first (sorted by name), then by ordinal only. Their texts live
  // as long as the table or any copy of it, or, for entries set by hand,
  // as long as the caller keeps them.
  std::vector<TExport> Entries;

  // The entry that AFunction names, forwarded or not; null when none does.
  // Of several entries with one name or one ordinal, the first.
  const TExport* Find(const TImportedFunction& AFunction) const;
  bool Has(const TImportedFunction& AFunction) const { return Find(AFunction) != nullptr; }
  // Sorts the entries; called by the reader. The look-ups are built at the
  // first look-up, which most tables never get: once, whichever thread asks.
  void Index();
  // Keeps AText, which the entries' texts view, for the table's life.
  void Keep(std::shared_ptr<const void> AText) { FText = std::move(AText); }

 private:
  struct TLookups {
    std::once_flag Built;
    rtl::TNameIndex ByName;  // the named entries, by their indexes
    // By ordinal from LowestOrdinal on: the index of its first entry plus
    // one, or 0. Imports name 16-bit ordinals: no entry past them is kept.
    std::vector<std::uint32_t> ByOrdinal;
    std::uint32_t LowestOrdinal = 0;
  };
  // The look-ups, built now if they are not yet; null before Index.
  const TLookups* Lookups() const;

  std::shared_ptr<const void> FText;
  std::size_t FNamed = 0;  // Entries[0, FNamed) carry names, sorted
  // Entries[0, FNamed) are in the order of the table's names, which was
  // sorted already: a hint is an index into them.
  bool FInTableOrder = false;
  std::shared_ptr<TLookups> FLookups;  // shared by the copies, whose entries are the same
};

// What went wrong in a table; the tables read before it are kept.
enum class TTableProblem {
  None,
  NotAnImage,        // no optional header of a known layout
  OutsideFile,       // an RVA that no section of the file backs
  NameWithoutEnd,    // a name that runs to the end of its section, or past the longest we take
  OrdinalOutOfRange, // an export name bound to an ordinal the table does not have
  TooLarge,          // more entries, names or bytes than any real image has
  ReadRefused,       // the system refused a read
};

enum class TTable { None, Imports, DelayImports, Exports };

struct TImageTables {
  std::vector<TImportedDll> Imports;  // the import directory, then the delay-load directory
  // What the imported functions' names view, for as long as any copy of
  // the tables lives.
  std::shared_ptr<const void> ImportNames;
  TExports Exports;
  TTableProblem Problem = TTableProblem::None;
  TTable ProblemIn = TTable::None;
};

// The tables of the image whose NT headers start at ANtHeadersAt in AStream.
// Never raises.
TImageTables ReadImageTables(rtl::TStream& AStream, std::uint64_t ANtHeadersAt);
// The same, each name read by itself, as ReadImageTables does where the
// names do not lie together: the tests and a fuzzer hold the two alike.
TImageTables ReadImageTablesOneByOne(rtl::TStream& AStream, std::uint64_t ANtHeadersAt);

// The problem in plain words, for a person: "import table: a name without its end".
std::string DescribeTableProblem(TTableProblem AProblem, TTable AIn);

// Where a forwarder sends the loader: "c.f" is the function f of c.dll,
// "c.#7" its ordinal 7. The module is what comes before the last dot, with
// ".dll" added when it has no extension of its own. The function's name is
// a view into AForwarder.
struct TForwardTarget {
  std::string Dll;
  TImportedFunction Function;
};
std::optional<TForwardTarget> ParseForwarder(std::string_view AForwarder);

// A function as people and scripts write it: its name, or "#" and its ordinal.
std::string FunctionText(const TImportedFunction& AFunction);

// The hard limits of the reader, with why each is safe: the tests and the
// fuzzer build tables just past them.
namespace limits {
// The largest programs import a few hundred DLLs; a longer list is a table
// without its end.
inline constexpr std::size_t kMaxImportedDlls = 4096;
// Ordinals are 16-bit: no DLL can offer more functions than this.
inline constexpr std::size_t kMaxFunctionsPerDll = 65536;
// Over all DLLs of one image; the largest real images import tens of thousands.
inline constexpr std::size_t kMaxImportedFunctions = 1u << 18;
// The export table's counts, for the same reason as kMaxFunctionsPerDll.
inline constexpr std::size_t kMaxExports = 65536;
// Compilers cut or hash decorated names beyond 4096 characters.
inline constexpr std::size_t kMaxNameLength = 4096;
// What the names of one image may hold together in memory.
inline constexpr std::size_t kMaxNameBytes = 16u << 20;
// What one image may cost in reads from its file, whatever its tables say.
inline constexpr std::uint64_t kMaxBytesRead = 32u << 20;
}  // namespace limits

}  // namespace probe
