// kestrum: loads the channel plug-ins and runs a project, as the game's host does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrum/engine.h"
#include "kestrum/mesh_dump.h"
#include "engine_types.h"
#include "texture_dump.h"
#include "kestrum/value_channels.h"
#include "frame_dump.h"
#include "store_file.h"
#include "window_title.h"
#include "type_text.h"

namespace fs = std::filesystem;
using kestrum::Engine;

namespace {

const char* kUsage =
    "usage:\n"
    "  kestrum list [--plugins DIR]\n"
    "      every plug-in found: file, type name, type GUID, base type GUID and links\n"
    "  kestrum run PROJECT [--frames N] [--until ID] [--save OUT [--force]] [--dump] [--report]\n"
    "              [--dump-meshes DIR] [--dump-frame FILE.png] [--dump-textures DIR]\n"
    "              [--window-title TITLE] [--type TEXT] [--realtime] [--plugins DIR]\n"
    "      loads the project and runs its run list N times (default 1); with --until, until\n"
    "      the Value channel ID is above 0 (at most N frames, default 1000000). Then\n"
    "      --save writes the project, --dump prints every value channel's value as JSON,\n"
    "      --report prints the project's report lines, --dump-meshes writes every mesh\n"
    "      drawn in the last frame as a Wavefront OBJ file, --dump-frame writes the last\n"
    "      frame's back buffer as a PNG image, --dump-textures every texture written in a\n"
    "      frame as DIR/ID-FRAME.png; other programs find the engine's window by\n"
    "      TITLE (default \"Kestrum\")\n"
    "      --type types TEXT into the engine window, one character per frame, under the\n"
    "      layout XKB_DEFAULT_LAYOUT names; --realtime paces the frames to the engine's\n"
    "      clock (60 a second), for pages that an outside engine loads meanwhile\n"
    "  kestrum store PROJECT CHANNEL FILE [--force] [--plugins DIR]\n"
    "      puts FILE's bytes into the project's ByteStore channel CHANNEL and saves the project\n"
    "  A project whose load found damaged or unread saved blocks is not saved over the file\n"
    "  it was loaded from, which would lose them, unless --force is given.\n";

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
  // The engine's own types, which plug-ins link to (the language pack, the movie core, ...).
  kestrum::host::ListEngineTypes(engine);
  if (plugins == 0) std::fprintf(stderr, "kestrum: no plug-ins in %s\n", pluginDir.c_str());
  return plugins ? 0 : 1;
}

struct RunOptions {
  fs::path project;
  long frames = -1;
  std::string until;
  std::optional<fs::path> save;
  bool force = false;
  fs::path meshes;
  fs::path frame;
  bool dump = false;
  bool report = false;
  std::string type;
  bool realtime = false;
};

int Run(const fs::path& pluginDir, const RunOptions& o) {
  Engine engine;
  engine.GetLog().EchoTo(stderr);
  kestrum::host::OpenHostWindow(engine);
  // Only the plug-ins the project names are loaded.
  if (engine.UsePluginFolder(pluginDir) == 0) std::fprintf(stderr, "kestrum: no plug-ins in %s\n", pluginDir.c_str());
  std::string error;
  if (!engine.LoadProject(o.project, &error)) return 1;  // the log has printed why
  if (!o.type.empty() && !kestrum_host::TypeText(engine, o.type, &error)) {
    std::fprintf(stderr, "kestrum: %s\n", error.c_str());
    return 1;
  }
  const auto textureDump = kestrum::host::StartTextureDump(engine);
  Zel_FloatChannel* until = nullptr;
  if (!o.until.empty()) {
    until = dynamic_cast<Zel_FloatChannel*>(engine.Find(o.until));
    if (!until) {
      std::fprintf(stderr, "kestrum: --until: the project has no Value channel \"%s\"\n", o.until.c_str());
      return 1;
    }
  }
  const long frames = o.frames >= 0 ? o.frames : (until ? 1000000 : 1);
  long ran = 0;
  const auto start = std::chrono::steady_clock::now();
  while (ran < frames && !(until && until->GetFloat() > 0.0f)) {
    if (o.realtime)
      std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(ran * engine.FrameSeconds())));
    engine.RunFrame();
    ++ran;
  }
  if (until && !(until->GetFloat() > 0.0f))
    std::fprintf(stderr, "kestrum: stopped after %ld frames; \"%s\" never rose above 0\n", ran, o.until.c_str());
  if (o.save && !engine.SaveProject(*o.save, &error, o.force)) return 1;
  if (!o.frame.empty() && !kestrum::host::DumpFrame(engine, o.frame)) return 1;
  if (o.dump) std::fputs(engine.DumpValues().c_str(), stdout);
  if (o.report) std::printf("frames: %ld\n%s", ran, engine.ReportText().c_str());
  if (!o.meshes.empty()) {
    const int n = kestrum::DumpMeshesObj(engine, o.meshes, &error);
    if (n < 0) {
      std::fprintf(stderr, "kestrum: --dump-meshes: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "kestrum: wrote %d mesh file(s) to %s\n", n, o.meshes.c_str());
  }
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
    } else if (a == "--until") {
      run.until = next("a channel id");
    } else if (a == "--save") {
      run.save = next("a file");
    } else if (a == "--dump-meshes") {
      run.meshes = next("a folder");
    } else if (a == "--force") {
      run.force = true;
    } else if (a == "--dump-frame") {
      run.frame = next("a PNG file");
    } else if (a == "--type") {
      run.type = next("a text");
    } else if (a == "--realtime") {
      run.realtime = true;
    } else if (kestrum::host::TakeTextureDumpOption(a, next)) {
    } else if (a == "--report") {
      run.report = true;
    } else if (a == "--window-title") {
      kestrum::host::SetWindowTitle(next("a title"));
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
    if (command == "store") {
      if (positional.size() != 3) return Usage("store takes a project, a channel id and a file");
      Engine engine;
      engine.GetLog().EchoTo(stderr);
      engine.UsePluginFolder(pluginDir);
      std::string error;
      if (!kestrum::StoreFileInProject(engine, positional[0], positional[1], positional[2], &error, run.force)) {
        std::fprintf(stderr, "kestrum: %s\n", error.c_str());
        return 1;
      }
      return 0;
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
