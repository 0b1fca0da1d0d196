#pragma once
// --deps: each image's closure of DLLs, taken by the resolver and printed in
// the form asked for.

#include <optional>
#include <unordered_set>
#include <vector>

#include "deps/Files.h"
#include "deps/Graph.h"
#include "deps/Resolver.h"
#include "probe/LoadsInto.h"
#include "rtl/Output.h"
#include "rtl/String.h"

namespace deps {

using rtl::String;

// Text: the list; Tree: who needs whom, as a tree; Dot: one Graphviz graph
// of every closure; Files: the paths of the DLLs to ship beside them.
enum class TForm { Text, Tree, Dot, Files, Json, Csv };

struct TDepsSettings {
  TForm Form = TForm::Text;
  bool Quiet = false;  // nothing on standard output: the status alone
  bool Null = false;   // Files: each path ended by a NUL, not a line break
  // The kind of process to judge against; absent: the one each image runs
  // in natively.
  std::optional<probe::TProcessKind> Kind;
  std::vector<String> SearchFolders;  // to look in, after the loader's own
  // A copy of a Windows folder to judge against; empty: the running system.
  String Sysroot;
  // Only the closures that fail, and in them the DLLs that fail.
  bool OnlyFailing = false;
};

// A run of closures: each image's taken and printed as it is added, its
// errors on standard error, the files read through the run's cache.
class TDepsRun {
 public:
  TDepsRun(const TDepsSettings& ASettings, rtl::TOutput& AOutput, TFileCache& ACache);
  // Nothing is taken when the sysroot cannot stand for a system: its error
  // is said, and the status is 2.
  bool Stopped() const { return FStopped; }
  // The closure of AImage, taken now, and printed; the two apart, so that
  // one closure may be printed in several forms.
  TClosure Resolve(const String& AImage);
  void Print(const TClosure& AClosure);
  void Add(const String& AImage) { Print(Resolve(AImage)); }
  // The graph of --dot, which needs every closure, and the rest of the
  // output. The status is the worst of the closures': 0 when everything
  // loads, 1 when something does not, 2 after an error.
  int Finish();

 private:
  const TDepsSettings& FSettings;
  rtl::TOutput& FOutput;
  TDependencyResolver FResolver;
  const TTreeLines FLines;
  int FStatus = 0;
  bool FStopped = false;
  String FText;
  TDotGraph FGraph;
  std::unordered_set<String> FListed;  // -l: the paths printed so far
};

}  // namespace deps
