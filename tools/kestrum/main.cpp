// kestrum: loads the channel plug-ins and runs a project, as the game's host does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "kestrum/engine.h"

namespace fs = std::filesystem;
using kestrum::Engine;

namespace {

const char* kUsage =
    "usage:\n"
    "  kestrum list [--plugins DIR]\n"
    "      every plug-in found: file, type name, type GUID, base type GUID and links\n"
    "  kestrum run PROJECT [--frames N] [--save OUT] [--dump] [--plugins DIR]\n"
    "      loads the project, runs its run list N times (default 1), optionally saves it,\n"
    "      and with --dump prints every value channel's value as JSON\n";

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "kestrum: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
}

// The plug-in folder beside the program (bin/../plugins), else the build's.
fs::path DefaultPluginDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path().parent_path() / "plugins";
    if (fs::is_directory(beside, ec)) return beside;
  }
  return KESTRUM_PLUGIN_DIR;
}

std::string AcceptedLabel(const ChildCreation& link) {
  std::string s = std::string("\"") + link.acceptedType.typeName + "\" " + kestrum::GuidToString(link.acceptedType.typeGuid);
  if (link.linkIndex == -1) s += " (list)";
  return s;
}

int List(const fs::path& pluginDir) {
  Engine engine;
  engine.GetLog().EchoTo(stderr);
  engine.LoadPlugins(pluginDir);
  int plugins = 0;
  for (const kestrum::TypeInfo* t : engine.Types()) {
    if (t->builtin) continue;
    ++plugins;
    std::printf("%s\n  type \"%s\" %s, base %s\n", fs::path(t->file).filename().c_str(), t->type.typeName,
                kestrum::GuidToString(t->type.typeGuid).c_str(), kestrum::GuidToString(t->type.baseTypeGuid).c_str());
    Vyr_Channel* c = engine.Create(*t);
    if (!c) continue;
    const auto& links = Engine::DeclaredLinks(c);
    std::printf("  %zu links\n", links.size());
    for (std::size_t i = 0; i < links.size(); ++i)
      std::printf("    %2zu  %-40s %s\n", i, (std::string("\"") + links[i].displayName + "\"").c_str(),
                  AcceptedLabel(links[i]).c_str());
    engine.Destroy(c);
  }
  if (plugins == 0) std::fprintf(stderr, "kestrum: no plug-ins in %s\n", pluginDir.c_str());
  return plugins ? 0 : 1;
}

struct RunOptions {
  fs::path project;
  long frames = 1;
  fs::path save;
  bool dump = false;
};

int Run(const fs::path& pluginDir, const RunOptions& o) {
  Engine engine;
  engine.GetLog().EchoTo(stderr);
  if (engine.LoadPlugins(pluginDir) == 0) std::fprintf(stderr, "kestrum: no plug-ins in %s\n", pluginDir.c_str());
  std::string error;
  if (!engine.LoadProject(o.project, &error)) return 1;  // the log has printed why
  for (long i = 0; i < o.frames; ++i) engine.RunFrame();
  if (!o.save.empty() && !engine.SaveProject(o.save, &error)) return 1;
  if (o.dump) std::fputs(engine.DumpValues().c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(nullptr);
  const std::string command = argv[1];
  fs::path pluginDir = DefaultPluginDir();
  RunOptions run;
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        Usage((a + " needs " + what).c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--plugins") {
      pluginDir = next("a folder");
    } else if (a == "--frames") {
      const char* v = next("a count");
      char* end = nullptr;
      run.frames = std::strtol(v, &end, 10);
      if (!*v || *end || run.frames < 0) return Usage("--frames takes a count of 0 or more");
    } else if (a == "--save") {
      run.save = next("a file");
    } else if (a == "--dump") {
      run.dump = true;
    } else if (a == "-h" || a == "--help") {
      return Usage(nullptr);
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else {
      positional.push_back(a);
    }
  }
  try {
    if (command == "list") {
      if (!positional.empty()) return Usage("list takes no project");
      return List(pluginDir);
    }
    if (command == "run") {
      if (positional.size() != 1) return Usage("run takes one project file");
      run.project = positional[0];
      return Run(pluginDir, run);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrum: %s\n", e.what());
    return 1;
  }
  return Usage(("unknown command " + command).c_str());
}
