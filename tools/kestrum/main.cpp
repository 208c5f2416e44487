// kestrum: loads the channel plug-ins and runs a project, as the game's host does.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestrum/engine.h"
#include "kestrum/mesh_dump.h"
#include "engine_types.h"
#include "texture_dump.h"
#include "kestrum/value_channels.h"
#include "frame_dump.h"
#include "output.h"
#include "store_file.h"
#include "window_title.h"
#include "type_text.h"

namespace fs = std::filesystem;
using kestrum::ChannelGraph;
using kestrum::Engine;
using kestrum::host::Out;

namespace {

// Printed through Out, so a failed write to standard output turns the exit status 0 into 1 in
// main.
const char* kUsage =
    "usage:\n"
    "  kestrum list [--plugins DIR]\n"
    "      every plug-in found: file, type name, type GUID, base type GUID and links\n"
    "  kestrum run PROJECT [--frames N] [--until ID] [--save OUT [--force]] [--dump] [--report]\n"
    "              [--dump-meshes DIR] [--dump-frame FILE.png] [--dump-textures DIR]\n"
    "              [--window-title TITLE] [--type TEXT] [--realtime] [--plugins DIR]\n"
    "      loads the project and runs its run list N times (default 1); with --until, until\n"
    "      the Value channel ID is above 0 (at most N frames, default 1000000), and exits 1\n"
    "      when it never rose. Then --save writes the project, --dump prints every value\n"
    "      channel's value as JSON, --report prints the project's report lines, --dump-meshes\n"
    "      writes every mesh drawn in the last frame as a Wavefront OBJ file, --dump-frame\n"
    "      writes the last frame's back buffer as a PNG image, --dump-textures every texture\n"
    "      written in a frame as DIR/ID-FRAME.png; other programs find the engine's window by\n"
    "      TITLE (default \"Kestrum\")\n"
    "      --type types TEXT into the engine window, one character per frame, under the\n"
    "      layout XKB_DEFAULT_LAYOUT names; --realtime paces the frames to the engine's\n"
    "      clock (60 a second), for pages that an outside engine loads meanwhile\n"
    "      Interrupted (Ctrl-C, SIGTERM), it finishes the frame, writes what was asked for\n"
    "      but --save, and exits 130.\n"
    "  kestrum store PROJECT CHANNEL FILE [--force] [--plugins DIR]\n"
    "      puts FILE's bytes into the project's ByteStore channel CHANNEL and saves the project\n"
    "  kestrum --help\n"
    "      this text\n"
    "  A project whose load found damaged or unread saved blocks is not saved over the file\n"
    "  it was loaded from, which would lose them, unless --force is given.\n"
    "  Plug-ins are loaded from --plugins DIR, by default from the plugins folder beside the\n"
    "  program's own (build/plugins for build/bin/kestrum).\n";

int Help() {
  Out("%s", kUsage);
  return 0;
}

// One line naming the mistake; the usage is for --help.
int UsageError(const std::string& why) {
  // Exit status 2 marks a usage mistake, apart from 1 for a failed command and 130 for an
  // interrupted one.
  std::fprintf(stderr, "kestrum: %s (see kestrum --help)\n", why.c_str());
  return 2;
}

// "help" counts only as the command itself; among the options, only --help and -h are checked.
bool IsHelp(const std::string& a) { return a == "--help" || a == "-h" || a == "help"; }

// The plug-in folder beside the program (bin/../plugins), else the build's.
fs::path DefaultPluginDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Two parent_path steps: /x/bin/kestrum gives /x/bin, then /x, so the folder tried is
    // /x/plugins. When the link cannot be read or that folder is missing, the build's
    // KESTRUM_PLUGIN_DIR is used.
    const fs::path beside = self.parent_path().parent_path() / "plugins";
    if (fs::is_directory(beside, ec)) return beside;
  }
  return KESTRUM_PLUGIN_DIR;
}

std::string AcceptedLabel(const ChildCreation& link) {
  std::string s = std::string("\"") + link.acceptedType.typeName + "\" " + kestrum::GuidToString(link.acceptedType.typeGuid);
  // A link index of -1 gets the " (list)" tag after the quoted type name and its GUID.
  if (link.linkIndex == -1) s += " (list)";
  return s;
}

// Loads every plug-in in the folder and prints the non-built-in types with their file names, then
// the engine's own types. It returns 1 when no plug-in type was found, after printing the engine
// types anyway.
int List(const fs::path& pluginDir) {
  Engine engine;
  engine.GetLog().EchoTo(stderr);
  engine.LoadPlugins(pluginDir);
  int plugins = 0;
  for (const kestrum::TypeInfo* t : engine.Types()) {
    if (t->builtin) continue;
    // This counts types, not files, so a file with two types counts twice; only zero matters.
    ++plugins;
    Out("%s\n  type \"%s\" %s, base %s\n", fs::path(t->file).filename().c_str(), t->type.typeName,
                kestrum::GuidToString(t->type.typeGuid).c_str(), kestrum::GuidToString(t->type.baseTypeGuid).c_str());
    // The channel exists only so its declared links can be asked for. When it cannot be made, the
    // type's header stays printed without links.
    Vyr_Channel* c = engine.Create(*t);
    if (!c) continue;
    const auto& links = ChannelGraph::DeclaredLinks(c);
    Out("  %zu links\n", links.size());
    for (std::size_t i = 0; i < links.size(); ++i)
      Out("    %2zu  %-40s %s\n", i, (std::string("\"") + links[i].displayName + "\"").c_str(),
                  AcceptedLabel(links[i]).c_str());
    engine.Destroy(c);
  }
  // The engine's own types, which plug-ins link to (the language pack, the movie core, ...).
  kestrum::host::ListEngineTypes(engine);
  if (plugins == 0) std::fprintf(stderr, "kestrum: no plug-ins in %s\n", pluginDir.c_str());
  return plugins ? 0 : 1;
}

// Empty strings and paths mean the option was not given. frames -1 means no --frames, resolved
// later to 1, or to 1000000 with --until. save is optional so that an explicit empty name reaches
// ReadySave and is refused, rather than taken as absent.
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
  std::string textures;  // --dump-textures
  std::string title = "Kestrum";
};

// Set by the first interrupt during a run; the frame loop checks it before each frame.
std::atomic<int> g_interrupted{0};
// What the host is doing: an interrupt ends a run after its frame, anything
// else at once.
enum Stage : int { kRunning, kLoading, kSaving, kStoring };
// Read by the handler to choose its action. The main code sets it before each load, save or store
// and returns it to kRunning afterwards.
volatile sig_atomic_t g_stage = kRunning;
// Taken by the one handler that ends the host.
std::atomic<int> g_ending{0};
// The handler touches these atomics, which are async-signal-safe only when lock-free.
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

template <std::size_t N>
[[noreturn]] void EndNow(const char (&line)[N]) {
  // The write's result is ignored; the process ends either way.
  if (::write(STDERR_FILENO, line, N - 1) < 0) {
  }
  ::_exit(130);
}

void OnInterrupt(int signal) {
  const int stage = g_stage;
  if (stage == kRunning) {
    // A first interrupt during a run only raises the flag, so the loop finishes its frame. A later
    // one restores the default action and raises the signal again. Both signals are in the
    // handler's mask, so the raised one stays pending until the handler returns, and then it ends
    // the process.
    if (g_interrupted.exchange(1) == 0) return;
    // A second one ends the run at once, as the signal itself does; it is
    // blocked here, so it comes as this handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    return;
  }
  // However many signals come, on whichever threads, one handler removes the
  // temporary file and ends the host; the others wait for it.
  if (g_ending.exchange(1) != 0)
    for (;;) ::pause();
  // During a load nothing has been written, so there is nothing to abandon.
  if (stage == kLoading) EndNow("kestrum: interrupted while loading the project\n");
  // Reached only in the saving and storing stages, either of which may be writing the project.
  Engine::AbandonSave();
  if (stage == kSaving) EndNow("kestrum: interrupted while saving the project; it was not saved\n");
  // Only the storing stage reaches this line, because every kRunning path has already returned.
  EndNow("kestrum: interrupted; the project was not changed\n");
}

// Ctrl-C and SIGTERM end the run after the frame in progress, a load or a
// save at once; a second one ends the run at once. The handler stays for
// every signal, and neither signal interrupts it.
void CatchInterrupts(Stage stage) {
  // The stage is set before the handler is installed, so it never sees a stale one.
  g_stage = stage;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // With both signals blocked while the handler runs, a second one is delivered only after it
  // returns.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // SA_RESTART makes system calls that were interrupted during the run resume instead of failing
  // with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Returns false so the Ready checks can end a chain of && and || with one message.
bool OutputFail(const char* option, const std::string& why) {
  std::fprintf(stderr, "kestrum: %s: %s\n", option, why.c_str());
  return false;
}

// A folder the run will write into: made now, so a bad place fails before the run.
bool ReadyFolder(const char* option, const fs::path& dir) {
  std::error_code ec;
  // create_directories leaves an existing folder alone without an error, so only a real failure
  // sets ec.
  fs::create_directories(dir, ec);
  if (ec) return OutputFail(option, "cannot make " + dir.string() + ": " + ec.message());
  if (!fs::is_directory(dir, ec)) return OutputFail(option, dir.string() + " is not a folder");
  // access checks with the real user id; errno still holds its reason for strerror.
  if (::access(dir.c_str(), W_OK) != 0) return OutputFail(option, "cannot write into " + dir.string() + ": " + std::strerror(errno));
  return true;
}

// A file the run will write: its folder must exist and take files.
bool ReadyFile(const char* option, const fs::path& file) {
  if (file.empty()) return OutputFail(option, "the file name is empty");
  std::error_code ec;
  if (fs::is_directory(file, ec)) return OutputFail(option, file.string() + " is a folder");
  // A bare name such as "out.png" has an empty parent, so the current folder is checked. The
  // folder is never created here.
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  if (!fs::is_directory(dir, ec)) return OutputFail(option, "no folder " + dir.string());
  if (::access(dir.c_str(), W_OK) != 0) return OutputFail(option, "cannot write into " + dir.string() + ": " + std::strerror(errno));
  return true;
}

// A save writes a temporary file beside its file and renames it over it.
bool ReadySave(const fs::path& file) {
  if (file.empty()) return OutputFail("--save", "the file name is empty");
  std::string why;
  // The engine judges the target, because a save also needs room for its temporary file in the
  // same folder.
  return Engine::CanSaveTo(file, &why) ||
         OutputFail("--save", "cannot save to " + file.string() + ": " + why +
                                  "; a save writes a temporary file beside it and renames it over it");
}

bool ReadyOutputs(const RunOptions& o) {
  // The && chain stops at the first failure, so exactly one message is printed.
  return (!o.save || ReadySave(*o.save)) && (o.frame.empty() || ReadyFile("--dump-frame", o.frame)) &&
         (o.meshes.empty() || ReadyFolder("--dump-meshes", o.meshes)) &&
         (o.textures.empty() || ReadyFolder("--dump-textures", o.textures));
}

int Run(const fs::path& pluginDir, const RunOptions& o) {
  // Checked before the engine starts, so a bad output place fails without loading anything.
  if (!ReadyOutputs(o)) return 1;
  // From here until the stage changes, an interrupt during window setup, the plug-in scan or the
  // load ends the host at once.
  CatchInterrupts(kLoading);
  Engine engine;
  engine.GetLog().EchoTo(stderr);
  kestrum::host::OpenHostWindow(engine, o.title);
  // Only the plug-ins the project names are loaded.
  if (engine.UsePluginFolder(pluginDir) == 0) std::fprintf(stderr, "kestrum: no plug-ins in %s\n", pluginDir.c_str());
  if (!engine.LoadProject(o.project)) return 1;  // the log has printed why
  std::string error;
  // From here an interrupt only sets the flag, which is honoured between frames.
  g_stage = kRunning;
  if (!o.type.empty() && !kestrum_host::TypeText(engine, o.type, &error)) {
    std::fprintf(stderr, "kestrum: %s\n", error.c_str());
    return 1;
  }
  Zel_FloatChannel* until = nullptr;
  if (!o.until.empty()) {
    Vyr_Channel* named = engine.Graph().FindChannel(o.until);
    // dynamic_cast gives null for any channel that is not a Value channel. Together with the null
    // check on named, this keeps "missing" and "wrong type" as separate messages.
    until = dynamic_cast<Zel_FloatChannel*>(named);
    if (!named) {
      std::fprintf(stderr, "kestrum: --until: the project has no channel \"%s\"\n", o.until.c_str());
      return 1;
    }
    if (!until) {
      const ChannelType* type = ChannelGraph::TypeOf(named);
      std::fprintf(stderr, "kestrum: --until: \"%s\" is a \"%s\" channel, not a Value channel\n", o.until.c_str(),
                   type ? type->typeName : "?");
      return 1;
    }
  }
  // The handle lives until Run returns. Its deleter writes the last frame's textures on every
  // return path, including the early error returns below.
  const auto textureDump = kestrum::host::StartTextureDump(engine, o.textures);
  // No --frames and no --until gives 1 frame; --until alone gives 1000000; --frames 0 runs no
  // frame but still writes the outputs.
  const long frames = o.frames >= 0 ? o.frames : (until ? 1000000 : 1);
  long ran = 0;
  const auto start = std::chrono::steady_clock::now();
  // All three stop conditions are tested before each frame, so an --until channel already above 0
  // after the load means no frame runs.
  while (ran < frames && !g_interrupted && !(until && until->GetFloat() > 0.0f)) {
    if (o.realtime)
      std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(ran * engine.Frames().FrameSeconds())));
    engine.Frames().RunFrame();
    ++ran;
  }
  int status = 0;
  // An interrupt takes precedence over an --until that never rose.
  if (g_interrupted) {
    std::fprintf(stderr, "kestrum: interrupted after %ld frames\n", ran);
    status = 130;
  } else if (until && !(until->GetFloat() > 0.0f)) {
    std::fprintf(stderr, "kestrum: stopped after %ld frames; \"%s\" never rose above 0\n", ran, o.until.c_str());
    // Status 1 is kept, but the save and the other outputs below still happen.
    status = 1;
  }
  // A half run is not saved: the user may want the file as it was.
  if (o.save && status != 130) {
    g_stage = kSaving;
    // An interrupt that came after the status check but before the stage changed only set the
    // flag. Raising SIGTERM now hands it to the handler in the saving stage, which exits 130
    // before anything is written.
    if (g_interrupted) ::raise(SIGTERM);  // since the run ended; in the handler, no other interrupts it
    // The save refuses to write over the loaded file when its load found damaged or unread blocks,
    // unless --force is given.
    if (!engine.SaveProject(*o.save, o.force)) return 1;
    // Back in kRunning, a later interrupt only sets the flag, and the remaining outputs are still
    // written.
    g_stage = kRunning;
  }
  if (!o.frame.empty() && !kestrum::host::DumpFrame(engine, o.frame)) return 1;
  if (o.dump) Out("%s", engine.DumpValues().c_str());
  if (o.report) Out("frames: %ld\n%s", ran, engine.ReportText().c_str());
  if (!o.meshes.empty()) {
    // Returns the number of files written, or a negative count with the reason in error.
    const int n = kestrum::DumpMeshesObj(engine, o.meshes, &error);
    if (n < 0) {
      std::fprintf(stderr, "kestrum: --dump-meshes: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "kestrum: wrote %d mesh file(s) to %s\n", n, o.meshes.c_str());
  }
  return status;
}

// The options each command takes; anything else there is a mistake.
const std::set<std::string> kListOptions = {"--plugins"};
const std::set<std::string> kStoreOptions = {"--plugins", "--force"};

int Main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command given");
  const std::string command = argv[1];
  if (IsHelp(command)) return Help();
  if (command != "list" && command != "run" && command != "store") return UsageError("unknown command " + command);
  fs::path pluginDir = DefaultPluginDir();
  RunOptions run;
  std::vector<std::string> positional;
  std::set<std::string> given;
  // Options may come before, after or between the positional arguments.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return Help();
    std::string missing;
    // When the value is missing, next records the message and returns "", so the option takes an
    // empty value. The check after the if chain then reports it, and --frames checks at once,
    // before parsing.
    auto next = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        missing = a + " needs " + what;
        return "";
      }
      return argv[++i];
    };
    // Only option words go into the set. A value taken by next, even one starting with '-', is
    // never recorded.
    if (!a.empty() && a[0] == '-') given.insert(a);
    if (a == "--plugins") {
      pluginDir = next("a folder");
    } else if (a == "--frames") {
      const char* v = next("a count");
      if (!missing.empty()) return UsageError(missing);
      char* end = nullptr;
      errno = 0;
      // "" and "12x" fail the *v or *end test, and "-3" is negative. "99999999999999999999" passes
      // those tests as LONG_MAX and is caught by the ERANGE test.
      run.frames = std::strtol(v, &end, 10);
      if (!*v || *end || run.frames < 0) return UsageError("--frames takes a count of 0 or more");
      if (errno == ERANGE) return UsageError(std::string("--frames ") + v + " is out of range");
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
    } else if (a == "--dump-textures") {
      run.textures = next("a folder");
    } else if (a == "--report") {
      run.report = true;
    } else if (a == "--window-title") {
      run.title = next("a title");
    } else if (a == "--dump") {
      run.dump = true;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else {
      positional.push_back(a);
    }
    if (!missing.empty()) return UsageError(missing);
  }
  // Each option is checked here, after parsing, because the loop accepts every known option for
  // every command.
  const std::set<std::string>* allowed = command == "list" ? &kListOptions : command == "store" ? &kStoreOptions : nullptr;
  for (const std::string& option : given)
    if (allowed && !allowed->count(option)) return UsageError(command + " does not take " + option);
  // For run, --force only matters to the save, so without --save it is a mistake.
  if (command == "run" && run.force && !run.save) return UsageError("--force goes with --save");
  if (command == "list") {
    if (!positional.empty()) return UsageError("list takes no project");
    return List(pluginDir);
  }
  if (command == "store") {
    if (positional.size() != 3) return UsageError("store takes a project, a channel id and a file");
    // Load, store and save all take place under kStoring, so any interrupt abandons the save and
    // ends at once.
    CatchInterrupts(kStoring);
    Engine engine;
    engine.GetLog().EchoTo(stderr);
    // Unlike run, store does not warn about an empty plug-in folder; the load reports what is
    // missing.
    engine.UsePluginFolder(pluginDir);
    std::string error;
    const bool stored = kestrum::StoreFileInProject(engine, positional[0], positional[1], positional[2], &error, run.force);
    // From here an interrupt only sets the flag, and the command finishes.
    g_stage = kRunning;
    if (!stored) {
      std::fprintf(stderr, "kestrum: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (positional.size() != 1) return UsageError("run takes one project file");
  run.project = positional[0];
  return Run(pluginDir, run);
}

}  // namespace

int main(int argc, char** argv) {
  // Called before anything opens a file, so fds 0 to 2 cannot be handed to one.
  kestrum::host::HoldStandardStreams();
  // Stays 1 when Main throws.
  int status = 1;
  try {
    status = Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrum: %s\n", e.what());
  }
  // An interrupted run keeps its 130.
  if (!kestrum::host::FinishOutput() && status == 0) status = 1;
  return status;
}
