// Arbitrary bytes as an image in memory, its import, delay-load and export
// tables read: the reads stay within their budget, every count within its
// limit, every name within its length, the export lookup finds each
// export that the reader listed, and the tables are the same read with the
// names one by one.
#include <cstdio>
#include <cstdlib>

#include "probe/Imports.h"
#include "probe/Probe.h"
#include "support/CountingStream.h"

namespace {

// The headers that the probe reads, the reader's own headers and section
// table, and the budget of its blocks (whole blocks: one more at most).
constexpr std::uint64_t kMostBytesRead =
    (64 + 4 + 20 + 224) + (20 + 240 + 96 * 40) + probe::limits::kMaxBytesRead + 4096;

[[noreturn]] void Fail(const char* AWhat) {
  std::fprintf(stderr, "%s\n", AWhat);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  using namespace probe::limits;
  testing_support::CountingStream stream(AData, ASize, ASize);
  const probe::TProbeResult result = probe::ProbeStreamResult(stream);
  const probe::TImageTables tables = probe::ReadImageTables(stream, result.NtHeadersAt);
  if (stream.BytesAsked > kMostBytesRead) Fail("read more than the budget");
  // Names read in one piece or one by one: the same tables, or the same
  // problem where they are cut short. The budget counts reads, and the two
  // ways read differently: a table that spends it may stop at another place.
  testing_support::CountingStream again(AData, ASize, ASize);
  const probe::TImageTables oneByOne = probe::ReadImageTablesOneByOne(again, result.NtHeadersAt);
  const bool spent =
      tables.Problem == probe::TTableProblem::TooLarge || oneByOne.Problem == probe::TTableProblem::TooLarge;
  if (!spent && (oneByOne.Problem != tables.Problem || oneByOne.ProblemIn != tables.ProblemIn ||
                 oneByOne.Imports != tables.Imports || oneByOne.Exports.Entries != tables.Exports.Entries ||
                 oneByOne.Exports.OrdinalBase != tables.Exports.OrdinalBase)) {
    Fail("names read in one piece differ from names read one by one");
  }
  if ((tables.Problem == probe::TTableProblem::None) != (tables.ProblemIn == probe::TTable::None) &&
      tables.Problem != probe::TTableProblem::NotAnImage) {
    Fail("a problem without its table, or a table without a problem");
  }

  std::size_t functions = 0;
  std::size_t delayed = 0;
  for (const auto& dll : tables.Imports) {
    if (dll.Name.size() > kMaxNameLength) Fail("DLL name too long");
    if (dll.Functions.size() > kMaxFunctionsPerDll) Fail("too many functions for one DLL");
    // The import directory comes whole before the delay-load directory.
    if (dll.Delay) ++delayed;
    else if (delayed != 0) Fail("a plain import after a delay-loaded one");
    for (const auto& function : dll.Functions) {
      if (function.Name.size() > kMaxNameLength) Fail("function name too long");
      if (function.Ordinal && !function.Name.empty()) Fail("both a name and an ordinal");
    }
    functions += dll.Functions.size();
  }
  if (tables.Imports.size() > 2 * kMaxImportedDlls) Fail("too many DLLs");
  if (functions > kMaxImportedFunctions) Fail("too many functions");

  if (tables.Exports.Entries.size() > 2 * kMaxExports) Fail("too many exports");
  for (const auto& entry : tables.Exports.Entries) {
    if (entry.Name.size() > kMaxNameLength || entry.Forwarder.size() > kMaxNameLength) Fail("export name too long");
    if (!entry.Name.empty() && !tables.Exports.Has({entry.Name, std::nullopt})) Fail("named export not found");
    if (entry.Ordinal <= 0xFFFF && !tables.Exports.Has({{}, static_cast<std::uint16_t>(entry.Ordinal)})) {
      Fail("export's ordinal not found");
    }
  }
  return 0;
}
