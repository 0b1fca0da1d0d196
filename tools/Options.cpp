#include "tools/Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <thread>

#include "rtl/Version.h"

namespace tool {
namespace {

constexpr const char* SDescription =
    "Tells whether each Windows executable image (.exe, .dll, .bpl) holds\n"
    "32-bit or 64-bit code, and for which processor.\n";

constexpr const char* SFooter =
    "One PATH: the report alone. Several, or -r: one line each, PATH TAB report.\n"
    "\n"
    "Exit status: 0 when every path named got a verdict; 1 when any got a\n"
    "message (no path, not found, cannot be determined); 2 when a file or a\n"
    "folder could not be opened or read, or the options are wrong. Files that\n"
    "-r finds decide only through errors.";

// CLI11 puts the description first; people and scripts look for the usage
// line at the top.
class TFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App*) const override { return ""; }
  std::string make_usage(const CLI::App* AApp, std::string AName) const override {
    return CLI::Formatter::make_usage(AApp, AName) + SDescription;
  }
};

unsigned DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace

TParsed ParseOptions(std::vector<std::string> AArgs) {
  CLI::App app("", "tarnwick-probe");
  app.formatter(std::make_shared<TFormatter>());
  app.footer(SFooter);

  std::vector<std::string> paths;
  bool json = false, detail = false, version = false;
  TOptions options;
  options.Jobs = DefaultJobs();
  app.add_option("PATH", paths, "files to probe; with -r, folders to walk")->type_name("");
  auto* jsonFlag = app.add_flag("--json", json,
                                "one JSON object a line for each path, with what the "
                                "header hides");
  app.add_flag("--detail", detail,
               "after each report, what the header hides, in plain words, on an "
               "indented line")
      ->excludes(jsonFlag);
  auto* recursive = app.add_flag("-r,--recursive", options.Recursive,
                                 "walk each folder named, links to folders not followed; "
                                 "list the files whose report is a verdict");
  app.add_flag("--all", options.All, "with -r: list every file found, whatever its report")
      ->needs(recursive);
  app.add_option("-j,--jobs", options.Jobs, "threads that probe (default: one per core)")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
  app.add_flag("--version", version, "show the version and exit");

  // CLI11 takes its vector last argument first.
  std::reverse(AArgs.begin(), AArgs.end());

  TParsed parsed;
  try {
    app.parse(AArgs);
  } catch (const CLI::ParseError& error) {
    parsed.Status = error.get_exit_code() == 0 ? 0 : 2;
    parsed.ToError = parsed.Status != 0;
    parsed.Text = parsed.Status == 0 ? app.help() : error.what() + std::string("\n") + "Run with --help for more information.\n";
    return parsed;
  }
  if (version) {
    parsed.Text = std::string("tarnwick-probe ") + TARNWICK_VERSION_STRING + "\n";
    return parsed;
  }
  if (paths.empty()) {
    parsed.Text = app.help();
    parsed.ToError = true;
    parsed.Status = 2;
    return parsed;
  }
  options.Format = json ? TFormat::Json : detail ? TFormat::Detail : TFormat::Text;
  options.Paths.reserve(paths.size());
  for (const std::string& path : paths) options.Paths.push_back(rtl::FromSystemPath(path));
  parsed.Options = std::move(options);
  return parsed;
}

}  // namespace tool
