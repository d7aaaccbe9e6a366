// info, register, unregister and configure.
#include <filesystem>
#include <system_error>

#include "tools/ksptool/commands.h"
#include "tools/ksptool/host_system.h"
#include "tools/ksptool/module_configuration.h"
#include "tools/ksptool/provider_report.h"
#include "tools/ksptool/tool_failure.h"

namespace {

// Reads the configuration anew on each call, so after a write it shows what is now stored and not
// what the command started with.
void PrintConfiguration(std::ostream& out) {
  const CModuleConfiguration configuration = CModuleConfiguration::Read();
  std::string problem;
  out << "Configuration (" << host_system::DescribeRegistry(&problem) << "):\n"
      << "  brand                   "
      << (configuration.Rebranded() ? "\"" + configuration.Brand() + "\"" : std::string("none (Korvane)"))
      << "\n"
      << "  CSP name                \"" << configuration.CspName() << "\"\n"
      << "  RSA and AES CSP name    \"" << configuration.RsaAesCspName() << "\"\n"
      << "  PKCS #11 module         \"" << configuration.ModuleName() << "\""
      << (configuration.ModuleNameFromRegistry() ? "" : " (default: no \"Provider\" value)") << "\n"
      << "  token profile           "
      << (configuration.StandardProfile() ? "standard (any PKCS #11 module)" : "maker (the maker's tokens)")
      << "\n";
  // DescribeRegistry filled in `problem` while the heading was being printed, so it can be tested
  // only after that.
  if (!problem.empty()) out << "  note: " << problem << "\n";
}

// A path with a folder in it is made absolute, since the provider loads it from whatever
// folder its host process runs in; a bare file name is left to the system's search.
std::string ModuleNameToStore(const std::string& given) {
  // A bare "module.dll" is returned unchanged. From the folder C:\tools, "lib\..\module.dll" must
  // exist and is stored as "C:\tools\module.dll".
  if (given.empty()) FailUsage("--module needs a file name or path");
  if (given.find_first_of("/\\") == std::string::npos) return given;
  std::error_code error;
  if (!std::filesystem::exists(given, error)) {
    FailFile("the module \"" + given + "\" does not exist");
  }
  // The normal form is worked out on the text alone, so symbolic links in the path are kept. If no
  // absolute path can be made, the path is stored as given.
  const std::filesystem::path absolute = std::filesystem::absolute(given, error);
  return error ? given : absolute.lexically_normal().string();
}

// Calls DescribeRegistry only for the problem it reports and drops the description. Any problem
// ends the command, so this must run before the first write.
void RequireLastingRegistry() {
  std::string problem;
  host_system::DescribeRegistry(&problem);
  if (!problem.empty()) FailUsage("nothing was written: " + problem);
}

}  // namespace

void RunInfo(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(0, 0, "info");
  std::ostream& out = context.Out();
  const CKspLibrary& library = context.Library();
  out << "Provider library: " << library.LoadedPath() << "\n";
  PrintProviderProperties(out, context.Client());
  PrintAlgorithms(out, context.Client());
  const bool hashWorks = PrintHashProvider(out, library);
  PrintConfiguration(out);
  // The failure is raised only now, so that a hash provider that does not work still leaves the
  // configuration in the report.
  if (!hashWorks) FailCheck("the MD0 hash provider refused a call (shown above)");
}

// Anything but S_OK counts as failure, including other success codes such as S_FALSE. A registry
// problem is only a note here, printed after the registration, whereas RunConfigure refuses to
// write because of one.
void RunRegister(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(0, 0, "register");
  const HRESULT result = context.Library().Register();
  if (result != S_OK) FailWithStatus("DllRegisterServer", static_cast<uint32_t>(result));
  std::string problem;
  context.Out() << "registered \"Korvane Key Storage Provider\" (" << context.Library().LoadedPath()
                << ") in " << host_system::DescribeRegistry(&problem) << "\n";
  if (!problem.empty()) context.Out() << "note: " << problem << "\n";
}

void RunUnregister(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(0, 0, "unregister");
  const HRESULT result = context.Library().Unregister();
  if (result != S_OK) FailWithStatus("DllUnregisterServer", static_cast<uint32_t>(result));
  context.Out() << "unregistered \"Korvane Key Storage Provider\"\n";
}

// Without any of the writing options this only prints the current configuration. With them, the
// values are written first and the printout then shows the result.
void RunConfigure(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(0, 0, FindCommand("configure")->usage);
  if (line.Has("brand") && line.Has("no-brand")) FailUsage("--brand and --no-brand exclude each other");
  const bool writes = line.Has("module") || line.Has("brand") || line.Has("no-brand") ||
                      line.Has("profile");
  // Tested ahead of the first write, because the write below only asks whether the value is
  // "standard" and would take a misspelt name for "maker".
  if (line.Has("profile") && line.Value("profile") != "maker" && line.Value("profile") != "standard") {
    FailUsage("--profile is maker or standard");
  }
  if (writes) RequireLastingRegistry();
  if (line.Has("profile")) CModuleConfiguration::WriteStandardProfile(line.Value("profile") == "standard");
  if (line.Has("brand")) {
    // An empty name would reach WriteBrand as the same value that --no-brand passes, so it is
    // refused and removing the brand stays an explicit choice.
    if (line.Value("brand").empty()) FailUsage("--brand needs a name; --no-brand removes the brand");
    CModuleConfiguration::WriteBrand(line.Value("brand"));
  }
  if (line.Has("no-brand")) CModuleConfiguration::WriteBrand(std::string());
  if (line.Has("module")) {
    // The module is looked up under the CSP name of the brand in force, so the brand is
    // settled first.
    const std::string module = ModuleNameToStore(line.Value("module"));
    // This Read comes after the brand writes above, so when --brand and --module are given
    // together the module name is stored under the new CSP name.
    CModuleConfiguration::WriteModuleName(CModuleConfiguration::Read().CspName(), module);
  }
  PrintConfiguration(context.Out());
  if (writes) {
    context.Out() << "The provider reads the configuration once per process: programs already running "
                     "keep the old one.\n";
  }
}
