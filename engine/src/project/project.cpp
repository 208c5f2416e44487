// Project files: JSON with every channel, its value, links and saved blocks.
// Loading builds the whole graph aside and swaps it in only when every check
// passed; saving writes a temporary file and renames it over the old one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <unordered_map>

#include "channel/channel_state.h"
#include "channel/failure.h"
#include "files/open_regular.h"
#include "files/replace_file.h"
#include "kestrum/engine.h"
#include "kestrum/value_channels.h"
#include "project/load_cut.h"
#include "project/save_splice.h"
#include "project/scanner.h"
#include "project/text_layout.h"
#include "registry/builtin_types.h"
#include "text/convert.h"
#include "values/json_util.h"

namespace kestrum {

using blocks::Place;

// Loading builds the whole graph aside, one step after another, and hands it
// to the engine in one call; the first step that fails sets the error and
// leaves the engine as it was.
class ProjectIO {
 public:
  // Both entry points build a ProjectIO that lives only for the call, so the staged graph and the
  // cut texts are dropped on any failure.
  static bool Load(Engine& engine, const std::string& text, const std::string& origin, ProjectResult* result);
  // From an open project file: the long blocks stay in the file until their
  // channels copy them out.
  static bool LoadFile(Engine& engine, int fd, const std::string& origin, ProjectResult* result);
  // Builds the project's JSON, passing comments and blocks through saving, which keeps them for
  // the final text; gives a null Json with *error set when a channel cannot save.
  static Json Save(Engine& engine, blocks::Saving& saving, std::string* error);

 private:
  ProjectIO(Engine& engine, const std::string& origin, ProjectResult* result)
      : engine_(engine), origin_(origin), result_(result) {}
  bool Fail(const std::string& what);
  // A failure of the k-th "channels" entry: the message names it as Where does.
  bool FailChannel(std::size_t k, const std::string& id, const std::string& what);
  // Notes where the parser stopped: after charsRead characters of cutText_.
  void NoteStop(std::size_t charsRead);
  Vyr_Channel* Resolve(const std::string& id) const;

  bool ReadDocument(const std::string& text);
  bool ReadDocumentFromFile(int fd);
  bool Parse();
  bool RunSteps();
  bool CheckHeader();
  bool CreateChannels();
  bool LoadValues();
  bool CheckValueChains();
  bool LoadLinks();
  bool LoadBlocks();
  void NoteDamage(std::size_t k, const VyrFileLoader& loader, std::uint64_t logMark);
  bool ReadRunList();
  bool ReadReport();
  bool Commit();

  Engine& engine_;
  const std::string& origin_;
  ProjectResult* result_;
  Json root_;
  blocks::Loading cut_;
  std::string cutText_;  // the document the parser read: the file without its long blocks
  // Points into root_ once CheckHeader has passed; every later step reads the entries through it.
  const Json* entries_ = nullptr;
  LoadedProject loaded_;
  // CreateChannels adds one record per "channels" entry, in order, so in the later steps
  // staged_[k] belongs to entry k.
  std::vector<std::unique_ptr<ChannelRecord>>& staged_ = loaded_.records;
  // Holds the ids of the staged channels only: links, value sources, the run list and the report
  // resolve against it, not against the engine's current graph.
  std::unordered_map<std::string, Vyr_Channel*> byId_;
};

namespace {

// Keys allowed in any entry; any other key must be a value key of the channel's type.
const std::set<std::string> kCommonKeys = {"id", "type", "name", "links", "blocks", "comment"};

// e.g. Where(2, "lamp") gives channels[2] (id "lamp"); an empty id leaves just channels[2].
std::string Where(std::size_t k, const std::string& id) {
  return "channels[" + std::to_string(k) + "]" + (id.empty() ? std::string() : " (id \"" + id + "\")");
}

// Maps a channel to its record's id in the engine's current graph, or to an empty text when it has
// no record; the lambda keeps a reference to engine.
std::function<std::string(Vyr_Channel*)> IdFunction(Engine& engine) {
  return [&engine](Vyr_Channel* c) {
    const ChannelRecord* r = engine.Graph().RecordOf(c);
    return r ? r->id : std::string();
  };
}

// Index and input channels are read through on every read, so they must not
// lead back to where they started, nor chain deeper than a read can follow.
constexpr std::size_t kMaxValueChain = kMaxChainDepth;

// Device and inode are compared, so two paths naming the same file, such as a hard link, match; an
// empty path or a failed stat gives false.
bool SameFile(const struct stat& a, const std::filesystem::path& b) {
  struct stat sb {};
  return !b.empty() && ::stat(b.c_str(), &sb) == 0 && a.st_dev == sb.st_dev && a.st_ino == sb.st_ino;
}

// Whether text[at] lies inside a string (or a key) of the JSON text.
bool InsideString(const std::string& text, std::size_t at) {
  struct Quiet : blocks::Scanner::Listener {
    void Begin(const Place&, blocks::ValueKind, std::uint64_t) override {}
    void End(const Place&, blocks::ValueKind, std::uint64_t, bool) override {}
  } quiet;
  // A scanner that ignores all events is fed the first at characters; whether it stopped inside a
  // string is the answer.
  blocks::Scanner scanner(quiet);
  scanner.Feed(text.data(), at);
  return scanner.InString();
}

}  // namespace

bool ProjectIO::Load(Engine& engine, const std::string& text, const std::string& origin, ProjectResult* result) {
  ProjectIO io(engine, origin, result);
  return io.ReadDocument(text) && io.RunSteps();
}

bool ProjectIO::LoadFile(Engine& engine, int fd, const std::string& origin, ProjectResult* result) {
  ProjectIO io(engine, origin, result);
  return io.ReadDocumentFromFile(fd) && io.RunSteps();
}

// Each step relies on the ones before it. CheckHeader sets entries_; CreateChannels fills staged_
// and byId_, which the later steps index and resolve through; and LoadValues sets the value
// sources that CheckValueChains walks. Commit runs only when every step passed.
bool ProjectIO::RunSteps() {
  if (!CheckHeader() || !CreateChannels() || !LoadValues() || !CheckValueChains() || !LoadLinks() || !LoadBlocks() ||
      !ReadRunList() || !ReadReport())
    return false;
  return Commit();
}

// Always false, so a step can return Fail(...) directly.
bool ProjectIO::Fail(const std::string& what) {
  result_->message = origin_ + ": " + what;
  return false;
}

// Also records the failing entry's index and id in the result.
bool ProjectIO::FailChannel(std::size_t k, const std::string& id, const std::string& what) {
  result_->channel = k;
  result_->channelId = id;
  return Fail(Where(k, id) + what);
}

// Counted as the JSON library counts in its messages: a newline read last
// puts the position at column 0 of the next line.
void ProjectIO::NoteStop(std::size_t charsRead) {
  const auto end = cutText_.begin() + static_cast<std::ptrdiff_t>(std::min(charsRead, cutText_.size()));
  const auto lastNewline = std::find(std::make_reverse_iterator(end), cutText_.rend(), '\n');
  result_->line = 1 + static_cast<std::size_t>(std::count(cutText_.begin(), end, '\n'));
  result_->column = charsRead - static_cast<std::size_t>(lastNewline.base() - cutText_.begin());
}

Vyr_Channel* ProjectIO::Resolve(const std::string& id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

// The cut texts keep views into text, which stays alive for the whole of Load.
bool ProjectIO::ReadDocument(const std::string& text) {
  cutText_ = cut_.Cut(text);
  return Parse();
}

bool ProjectIO::ReadDocumentFromFile(int fd) {
  // CutFile leaves errno set: EFBIG means the cut text reached the size limit, and anything else
  // means reading failed.
  if (!cut_.CutFile(fd, &cutText_))
    return Fail(errno == EFBIG ? "too large to load: its text, long saved blocks aside, is " + files::Reason(EFBIG)
                               : std::string("cannot be read: ") + std::strerror(errno));
  return Parse();
}

bool ProjectIO::Parse() {
  // The JSON library takes a NUL byte outside a string for the end of the
  // text, and would drop what follows: refused where it stands instead, as
  // any other byte the grammar has no place for.
  const std::size_t nul = cutText_.find('\0');
  // nul is found before parsing, so a parse error can be matched against its position.
  try {
    // The scanner found any nesting beyond kMaxNesting during the cut, and it is refused before
    // the JSON library sees the text.
    if (const std::size_t line = cut_.TooDeepLine(cutText_)) {
      result_->line = line;
      return Fail("nested more than " + std::to_string(blocks::kMaxNesting) + " levels deep at line " +
                  std::to_string(line));
    }
    root_ = Json::parse(cutText_);
  } catch (const Json::parse_error& e) {
    // e.byte counts the characters read, so the NUL at index nul is byte nul + 1. The library's
    // own message is kept unless the error lies exactly at a NUL outside a string.
    if (nul == std::string::npos || e.byte != nul + 1 || InsideString(cutText_, nul)) {
      NoteStop(e.byte);
      return Fail(std::string("not valid JSON: ") + e.what());
    }
  } catch (const Json::exception& e) {
    return Fail(std::string("not valid JSON: ") + e.what());
  }
  // Reached after a parse that stopped at such a NUL, or one that succeeded on the text before it;
  // either way the NUL is reported with its line and column.
  if (nul == std::string::npos) return true;
  NoteStop(nul + 1);
  return Fail("not valid JSON: a NUL byte at line " + std::to_string(result_->line) + ", column " +
              std::to_string(result_->column));
}

bool ProjectIO::CheckHeader() {
  if (!root_.is_object()) return Fail("the project must be a JSON object");
  if (!root_.contains("kestrum-project"))
    return Fail("not a Kestrum project: the \"kestrum-project\": 1 header is missing");
  const Json& version = root_["kestrum-project"];
  // Must be the integer 1; 1.0 or "1" is refused.
  if (!version.is_number_integer() || version.get<std::int64_t>() != 1)
    return Fail("project version " + version.dump() + " is not one this engine reads (1)");
  if (!root_.contains("channels") || !root_["channels"].is_array()) return Fail("\"channels\" must be an array");
  // Any top-level key outside this list is refused rather than ignored.
  for (auto& [key, value] : root_.items()) {
    (void)value;
    if (key != "channels" && key != "run" && key != "report" && key != "kestrum-project" && key != "comment" &&
        key != "frame")
      return Fail("unknown key \"" + key + "\"");
  }
  // The frame's size; the default unless the project gives one.
  loaded_.frameWidth = Scheduler::kDefaultFrameWidth;
  loaded_.frameHeight = Scheduler::kDefaultFrameHeight;
  if (root_.contains("frame")) {
    const Json& f = root_["frame"];
    auto side = [](const Json& v) {
      // e.g. [1920, 1080] passes, while [0, 1080] or [1920.5, 1080] fails.
      return v.is_number_integer() && v.get<long long>() >= 1 && v.get<long long>() <= 16384;
    };
    if (!f.is_array() || f.size() != 2 || !side(f[0]) || !side(f[1]))
      return Fail("\"frame\" must be [width, height], each 1 to 16384 pixels");
    loaded_.frameWidth = f[0].get<int>();
    loaded_.frameHeight = f[1].get<int>();
  }
  entries_ = &root_["channels"];
  return true;
}

// Every channel with its type, id and name.
bool ProjectIO::CreateChannels() {
  const Json& entries = *entries_;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Json& e = entries[k];
    if (!e.is_object()) return FailChannel(k, "", " must be an object");
    // Entries are checked and staged one at a time, so the first bad one stops the load.
    if (!e.contains("id") || !e["id"].is_string() || e["id"].get<std::string>().empty())
      return FailChannel(k, "", ": \"id\" must be a non-empty text");
    const std::string id = e["id"].get<std::string>();
    // A second entry with an id already seen fails.
    if (byId_.count(id)) return FailChannel(k, id, ": the id is used twice");
    if (!e.contains("type") || !e["type"].is_string())
      return FailChannel(k, id, ": \"type\" must be a type name or GUID");
    const std::string typeName = e["type"].get<std::string>();
    // The type may be named by a type name or a GUID, and finding it may load a plug-in.
    const TypeInfo* type = engine_.FindOrLoadType(typeName);
    if (!type) return FailChannel(k, id, ": unknown channel type \"" + typeName + "\" (is its plug-in loaded?)");
    const BuiltinType* builtin = type->builtin ? FindBuiltin(type->type.typeGuid) : nullptr;
    const std::vector<std::string>* valueKeys = builtin ? &builtin->valueKeys : nullptr;
    // Plug-in types based on the string channel accept the text-part keys as well.
    if (!type->builtin && type->type.baseTypeGuid == kStringChannelGuid) valueKeys = &TextPartKeys();
    for (auto& [key, value] : e.items()) {
      (void)value;
      const bool known = kCommonKeys.count(key) ||
                         (valueKeys && std::find(valueKeys->begin(), valueKeys->end(), key) != valueKeys->end());
      if (!known) return FailChannel(k, id, ": unknown key \"" + key + "\" for a \"" + typeName + "\" channel");
    }
    // The record is staged right after it is made, keeping staged_ in step with the entries.
    std::unique_ptr<ChannelRecord> made = engine_.Make(*type, id);
    if (!made) return FailChannel(k, id, ": the channel could not be created (see the log)");
    Vyr_Channel* c = made->channel.get();
    staged_.push_back(std::move(made));
    // The comment is kept as written when the cut recorded its span; otherwise the parsed value is
    // dumped back to JSON.
    if (e.contains("comment"))
      staged_.back()->comment = cut_.ChannelComment(cutText_, k).value_or(e["comment"].dump());
    byId_[id] = c;
    if (e.contains("name")) {
      if (!e["name"].is_string()) return FailChannel(k, id, ": \"name\" must be a text");
      c->SetChannelName(e["name"].get<std::string>().c_str());
    }
  }
  return true;
}

// The values of the engine's own value channels, and the string-channel part
// of the plug-ins derived from the string channel.
bool ProjectIO::LoadValues() {
  const Json& entries = *entries_;
  const auto resolve = [this](const std::string& id) { return Resolve(id); };
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Json& e = entries[k];
    ChannelRecord& rec = *staged_[k];
    if (!rec.type->builtin) {
      const auto& keys = TextPartKeys();
      // A plug-in entry without any text-part key is left alone; with one, its channel must be a
      // Zel_StringChannel.
      if (std::none_of(keys.begin(), keys.end(), [&](const std::string& key) { return e.contains(key); })) continue;
      auto* text = dynamic_cast<Zel_StringChannel*>(rec.channel.get());
      if (!text)
        return FailChannel(k, rec.id, ": its type names the string channel as its base, but it keeps no text");
      std::string why;
      if (!LoadTextPart(*text, e, &why)) return FailChannel(k, rec.id, ": " + why);
      continue;
    }
    const BuiltinType* builtin = FindBuiltin(rec.type->type.typeGuid);
    if (!builtin || !builtin->loadValue) continue;
    std::string why;
    // resolve lets value loaders refer to other staged channels by id.
    if (!builtin->loadValue(*rec.channel, e, resolve, &why)) return FailChannel(k, rec.id, ": " + why);
  }
  return true;
}

// Where index and input channels lead: nowhere back, and not too far.
bool ProjectIO::CheckValueChains() {
  // Each channel has at most one value source among the staged channels, so the sources form
  // chains that end, join a chain already checked, or loop.
  std::unordered_map<const Vyr_Channel*, std::size_t> at;
  for (std::size_t k = 0; k < staged_.size(); ++k) at[staged_[k]->channel.get()] = k;
  enum : std::uint8_t { kNew, kOnPath, kDone };
  std::vector<std::uint8_t> state(staged_.size(), kNew);
  std::vector<std::size_t> depth(staged_.size(), 0);
  std::vector<std::size_t> path;
  for (std::size_t k = 0; k < staged_.size(); ++k) {
    path.clear();
    std::size_t below = 0;  // the chain length past the end of the path
    // Walks from k along the sources until the chain leaves the staged channels, reaches a channel
    // already checked, or comes back to one on this walk.
    for (std::size_t j = k;;) {
      if (state[j] == kDone) {
        below = depth[j] + 1;
        break;
      }
      // Every earlier walk marks its whole path kDone before it finishes, so kOnPath here means
      // this walk has looped.
      if (state[j] == kOnPath)
        return FailChannel(j, staged_[j]->id, ": its \"index\" or \"input\" channels lead back to it");
      state[j] = kOnPath;
      path.push_back(j);
      const auto next = at.find(ValueSourceOf(staged_[j]->channel.get()));
      if (next == at.end()) break;
      j = next->second;
    }
    // Depths are set from the far end back: for A→B→C where C has no source, C gets 0, B 1 and A
    // 2, and a chain that joined a checked channel starts at that channel's depth plus 1. The
    // first depth above kMaxValueChain fails.
    for (auto p = path.rbegin(); p != path.rend(); ++p, ++below) {
      if (below > kMaxValueChain)
        return FailChannel(*p, staged_[*p]->id, ": its \"index\" or \"input\" channels chain more than " +
                    std::to_string(kMaxValueChain) + " deep");
      depth[*p] = below;
      state[*p] = kDone;
    }
  }
  return true;
}

// Each link named by the project, checked against what the link accepts.
bool ProjectIO::LoadLinks() {
  const Json& entries = *entries_;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Json& e = entries[k];
    if (!e.contains("links")) continue;
    ChannelRecord& rec = *staged_[k];
    Vyr_Channel* parent = rec.channel.get();
    const auto& decls = ChannelGraph::DeclaredLinks(parent);
    std::vector<std::pair<std::size_t, const Json*>> wanted;
    const Json& links = e["links"];
    // An array gives links by position and may not list more links than the channel declares.
    if (links.is_array()) {
      if (links.size() > decls.size())
        return FailChannel(k, rec.id, ": " + std::to_string(links.size()) + " links given, the channel has " +
                    std::to_string(decls.size()));
      for (std::size_t i = 0; i < links.size(); ++i) wanted.emplace_back(i, &links[i]);
    } else if (links.is_object()) {
      for (auto& [key, value] : links.items()) {
        std::size_t at = decls.size();
        for (std::size_t i = 0; i < decls.size(); ++i)
          if (key == decls[i].displayName) {
            at = i;
            break;
          }
        // A key that names no link is read as a decimal index of at most 5 digits, which keeps
        // stoul in range; e.g. "2" means link 2 unless some link is named "2".
        if (at == decls.size() && !key.empty() && key.find_first_not_of("0123456789") == std::string::npos &&
            key.size() < 6)
          at = std::stoul(key);
        if (at >= decls.size()) return FailChannel(k, rec.id, ": no link \"" + key + "\"");
        wanted.emplace_back(at, &value);
      }
    } else {
      return FailChannel(k, rec.id, ": \"links\" must be an array or an object");
    }
    ChannelState& st = ChannelState::Of(*parent);
    for (auto& [at, value] : wanted) {
      const ChildCreation& decl = decls[at];
      const std::string label = "link " + std::to_string(at) + " \"" + decl.displayName + "\"";
      std::vector<std::string> ids;
      // null leaves the slot as the channel made it; any other value replaces the slot's whole
      // contents.
      if (value->is_null()) continue;
      if (value->is_string()) {
        ids.push_back(value->get<std::string>());
      } else if (value->is_array() && decl.linkIndex == -1) {
        for (const Json& v : *value) {
          if (!v.is_string()) return FailChannel(k, rec.id, ": " + label + ": list entries must be channel ids");
          ids.push_back(v.get<std::string>());
        }
      } else {
        return FailChannel(k, rec.id, ": " + label + " takes " +
                    (decl.linkIndex == -1 ? "a channel id or a list of ids" : "one channel id"));
      }
      auto& slot = st.children[at];
      slot.clear();
      for (const std::string& cid : ids) {
        Vyr_Channel* child = Resolve(cid);
        if (!child) return FailChannel(k, rec.id, ": " + label + ": no channel \"" + cid + "\"");
        const ChannelType* ct = ChannelGraph::TypeOf(child);
        // Each child must be a staged channel of a type the link accepts, and the first one that
        // is not stops the load.
        if (!ChannelGraph::Accepts(decl, *child))
          return FailChannel(k, rec.id, ": " + label + " accepts \"" + decl.acceptedType.typeName + "\", but \"" +
                      cid + "\" is \"" + ct->typeName + "\"");
        slot.push_back(child);
      }
    }
  }
  return true;
}

// Saved blocks, through each channel's own LoadChannel.
bool ProjectIO::LoadBlocks() {
  const Json& entries = *entries_;
  Vyr_ChannelGroup& group = *engine_.ChannelGroup();  // channels may keep it
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Json& e = entries[k];
    if (!e.contains("blocks")) continue;
    ChannelRecord& rec = *staged_[k];
    const Json& blocks = e["blocks"];
    if (!blocks.is_array()) return FailChannel(k, rec.id, ": \"blocks\" must be an array");
    std::vector<VyrFileSaver::Block> list;
    // lazy pairs a block's index with its cut text, and sizes holds the decoded size CheckCut
    // found for each.
    std::vector<std::pair<std::size_t, std::size_t>> lazy;  // block, cut text
    std::vector<std::size_t> sizes;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const Json& bj = blocks[b];
      const std::string at = ": blocks[" + std::to_string(b) + "]";
      if (!bj.is_object() || !bj.contains("tag") || !bj["tag"].is_string() || !bj.contains("data") ||
          !bj["data"].is_string())
        return FailChannel(k, rec.id, at + " must be {\"tag\": text, \"data\": base64}");
      const std::string tag = bj["tag"].get<std::string>();
      // Tags must be 1 to 4 characters; e.g. "" or "ABCDE" fails.
      if (tag.empty() || tag.size() > 4) return FailChannel(k, rec.id, at + ": the tag must be 1 to 4 characters");
      const std::string& value = bj["data"].get_ref<const std::string&>();
      // A long block is decoded straight into the channel when it copies it out.
      if (const std::ptrdiff_t cut = cut_.CutOf(value); cut >= 0) {
        const auto size = cut_.CheckCut(static_cast<std::size_t>(cut));
        if (!size) return FailChannel(k, rec.id, at + ": \"data\" is not valid base64");
        lazy.emplace_back(b, static_cast<std::size_t>(cut));
        sizes.push_back(*size);
        list.push_back(VyrFileSaver::Block{tag, {}});
        continue;
      }
      // Short or escaped data stayed in the text and is decoded here in full.
      auto data = Base64Decode(value);
      if (!data) return FailChannel(k, rec.id, at + ": \"data\" is not valid base64");
      list.push_back(VyrFileSaver::Block{tag, std::move(*data)});
    }
    VyrFileLoader loader(std::move(list));
    for (std::size_t j = 0; j < lazy.size(); ++j) {
      const std::size_t cut = lazy[j].second;
      loader.SetLazy(lazy[j].first, sizes[j],
                     [this, cut](std::uint8_t* out, std::size_t n) { return cut_.DecodeCut(cut, out, n); });
    }
    // Marks the log so that NoteDamage sees only the lines written from here on.
    const std::uint64_t logMark = engine_.GetLog().Mark();
    bool ok = false;
    Guarded(engine_.GetLog(), *rec.channel, "LoadChannel", [&] { ok = rec.channel->LoadChannel(loader, &group); });
    if (!ok) return FailChannel(k, rec.id, ": the channel could not load its saved blocks");
    // A lazy block that could not be read or decoded fails the load even when LoadChannel reported
    // success.
    if (loader.FillFailed()) return FailChannel(k, rec.id, ": its saved blocks could not be read from the file");
    // Damage does not stop the load; it is only recorded.
    NoteDamage(k, loader, logMark);
  }
  return true;
}

// A block the channel did not read, or a load that logged an error, would be
// lost or replaced by defaults on the next save: say so, and remember it.
void ProjectIO::NoteDamage(std::size_t k, const VyrFileLoader& loader, std::uint64_t logMark) {
  bool errors = false;
  // Any error line logged since logMark counts, whatever wrote it.
  for (const LogLine& l : engine_.GetLog().LinesSince(logMark)) errors = errors || l.level == LogLine::Error;
  std::string unread;
  for (std::size_t b : loader.UnreadBlocks())
    unread += (unread.empty() ? "" : ", ") + ("\"" + loader.Blocks()[b].tag + "\" (blocks[" + std::to_string(b) + "])");
  if (unread.empty() && !errors) return;
  std::string line = origin_ + ": " + Where(k, staged_[k]->id) + ": ";
  if (!unread.empty()) line += "saved blocks the channel did not read: " + unread;
  if (errors) line += std::string(unread.empty() ? "" : "; ") + "the channel reported damaged saved blocks";
  // loaded_.damage goes to the engine with SwapIn; Commit logs the graph's LoadDamage, and
  // SaveProject checks it before saving over the loaded file.
  loaded_.damage.push_back(std::move(line));
}

bool ProjectIO::ReadRunList() {
  if (!root_.contains("run")) return true;
  const Json& list = root_["run"];
  // The ids are resolved in the order the project gives them, and the run list keeps that order.
  if (!list.is_array()) return Fail("\"run\" must be an array of channel ids");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& r = list[i];
    if (!r.is_string()) return Fail("run[" + std::to_string(i) + "] must be a channel id");
    Vyr_Channel* c = Resolve(r.get<std::string>());
    if (!c) return Fail("run[" + std::to_string(i) + "]: no channel \"" + r.get<std::string>() + "\"");
    loaded_.runList.push_back(c);
  }
  return true;
}

bool ProjectIO::ReadReport() {
  if (!root_.contains("report")) return true;
  const Json& list = root_["report"];
  if (!list.is_array()) return Fail("\"report\" must be an array");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& r = list[i];
    const std::string at = "report[" + std::to_string(i) + "]";
    if (!r.is_object() || !r.contains("label") || !r["label"].is_string() || !r.contains("channel") ||
        !r["channel"].is_string() || (r.contains("count") && !r["count"].is_boolean()))
      return Fail(at + " must be {\"label\": text, \"channel\": id, \"count\": true or false}");
    Vyr_Channel* c = Resolve(r["channel"].get<std::string>());
    if (!c) return Fail(at + ": no channel \"" + r["channel"].get<std::string>() + "\"");
    // count is optional and defaults to false.
    const bool count = r.contains("count") && r["count"].get<bool>();
    loaded_.report.push_back(ReportLine{r["label"].get<std::string>(), c, count});
  }
  return true;
}

// Hands the graph to the engine, which swaps it in whole.
bool ProjectIO::Commit() {
  // The project comment is kept as written when the cut recorded its span; otherwise the parsed
  // value is dumped back to JSON.
  if (root_.contains("comment")) loaded_.comment = cut_.ProjectComment(cutText_).value_or(root_["comment"].dump());
  std::string why;
  // loaded_ is moved into the engine; SwapIn may still refuse the graph, with why as the message.
  if (!engine_.SwapIn(std::move(loaded_), &why)) return Fail(why);
  // Damage noted during the load is logged only once the graph is in use.
  for (const std::string& line : engine_.Graph().LoadDamage()) engine_.GetLog().Info(line);
  return true;
}

Json ProjectIO::Save(Engine& engine, blocks::Saving& saving, std::string* error) {
  const auto idOf = IdFunction(engine);
  const ChannelGraph& graph = engine.Graph();
  const Scheduler& frames = engine.Frames();
  Json channels = Json::array();
  for (const auto& rec : graph.Records()) {
    // k is the index this entry will have in "channels", the same index a later load uses for the
    // entry's comment and blocks.
    const std::size_t k = channels.size();
    Vyr_Channel* c = rec->channel.get();
    const ChannelType* type = ChannelGraph::TypeOf(c);
    Json e = Json::object();
    e["id"] = rec->id;
    e["type"] = type->typeName;
    // The name is written only when it differs from the type's name.
    if (std::strcmp(c->GetChannelName(), type->typeName) != 0) e["name"] = c->GetChannelName();
    if (!rec->comment.empty()) e["comment"] = saving.Comment(Place{Place::kChannelComment, k}, rec->comment);
    // Built-in types save their value through saveValue; any channel that is not built-in but is a
    // Zel_StringChannel saves its text part, using its start value or a default.
    const BuiltinType* builtin = (rec->type && rec->type->builtin) ? FindBuiltin(type->typeGuid) : nullptr;
    if (builtin && builtin->saveValue) builtin->saveValue(*c, e, idOf);
    if (auto* text = builtin ? nullptr : dynamic_cast<Zel_StringChannel*>(c)) {
      const auto& start = ChannelState::Of(*c).textStart;
      SaveTextPart(*text, start ? *start : Zel_StringChannel::Value{}, e);
    }
    // Links are written as an array by position: a list link as a list of ids, a single link as
    // one id, and an empty link as null.
    const auto& decls = ChannelGraph::DeclaredLinks(c);
    if (!decls.empty()) {
      Json links = Json::array();
      for (std::size_t i = 0; i < decls.size(); ++i) {
        const auto kids = ChannelGraph::LinkedChildren(c, static_cast<int>(i));
        if (decls[i].linkIndex == -1) {
          Json list = Json::array();
          for (Vyr_Channel* kid : kids) list.push_back(idOf(kid));
          links.push_back(kids.empty() ? Json(nullptr) : list);
        } else {
          links.push_back(kids.empty() ? Json(nullptr) : Json(idOf(kids.front())));
        }
      }
      while (!links.empty() && links.back().is_null()) links.erase(links.size() - 1);
      // After trailing nulls are dropped, an empty array leaves out "links"; on load, a missing
      // position is left alone, as a null one is.
      if (!links.empty()) e["links"] = std::move(links);
    }
    VyrFileSaver saver;
    saver.BorrowLongBlocks();  // the save is over before any channel runs again
    bool ok = false;
    Guarded(engine.GetLog(), *c, "SaveChannel", [&] { ok = c->SaveChannel(saver); });
    // The first channel that fails stops the save with a null Json, so no partial project is
    // written.
    if (!ok || !saver.Error().empty()) {
      *error = "channel \"" + rec->id + "\" could not save its data" + (saver.Error().empty() ? "" : ": " + saver.Error());
      return nullptr;
    }
    // Channels that are not built-in always get a "blocks" array, even an empty one; built-in
    // channels get one only when they saved blocks.
    if (!builtin || !saver.Blocks().empty()) {
      Json blocks = Json::array();
      for (auto& b : saver.TakeBlocks()) {
        Json block = {{"tag", b.tag}};
        // saving.Hold takes the block, keyed by channel and block index, and gives the value
        // written as "data".
        block["data"] = saving.Hold(k, blocks.size(), std::move(b));
        blocks.push_back(std::move(block));
      }
      e["blocks"] = std::move(blocks);
    }
    channels.push_back(std::move(e));
  }
  Json run = Json::array();
  // The run list is always written, even when empty.
  for (Vyr_Channel* c : frames.RunList()) run.push_back(idOf(c));
  Json root = Json::object();
  root["kestrum-project"] = 1;
  if (!graph.Comment().empty()) root["comment"] = saving.Comment(Place{Place::kProjectComment}, graph.Comment());
  root["channels"] = std::move(channels);
  root["run"] = std::move(run);
  // "frame" is written only when it differs from the default, which is what CheckHeader falls back
  // to without it.
  if (frames.FrameWidth() != Scheduler::kDefaultFrameWidth || frames.FrameHeight() != Scheduler::kDefaultFrameHeight)
    root["frame"] = Json::array({frames.FrameWidth(), frames.FrameHeight()});
  if (!graph.Report().empty()) {
    Json report = Json::array();
    for (const auto& r : graph.Report()) {
      Json line = {{"label", r.label}, {"channel", idOf(r.channel)}};
      if (r.count) line["count"] = true;
      report.push_back(std::move(line));
    }
    root["report"] = std::move(report);
  }
  return root;
}

// ---------------------------------------------------------------- Engine entry points

ProjectResult Engine::LoadProjectText(const std::string& text, const std::string& origin) {
  ProjectResult result;
  try {
    // An exception from anywhere in the load becomes the message, and result.ok stays false.
    result.ok = ProjectIO::Load(*this, text, origin, &result);
  } catch (const std::exception& e) {
    result.message = origin + ": " + e.what();
  }
  if (!result.ok) log_.Error(result.message);
  return result;
}

ProjectResult Engine::LoadProject(const std::filesystem::path& file) {
  ProjectResult result;
  auto fail = [&](const std::string& why) {
    result.message = file.string() + ": " + why;
    log_.Error(result.message);
    return result;
  };
  // Only a regular file, opened without waiting: a pipe would hold the load
  // for a writer, a device feed it for ever.
  const int fd = files::OpenRegularFile(file.c_str());
  // OpenRegularFile's errno selects the message: EISDIR for a folder, EINVAL for anything else
  // that is not a regular file.
  if (fd < 0) {
    if (errno == EISDIR) return fail("is a folder, not a project file");
    if (errno == EINVAL) return fail("is not a regular file");
    return fail(std::string("cannot be opened: ") + std::strerror(errno));
  }
  // Read in pieces: the long blocks stay in the file until their channels copy them.
  try {
    // The descriptor is closed after this call, whether the load succeeded, failed or threw.
    result.ok = ProjectIO::LoadFile(*this, fd, file.string(), &result);
  } catch (const std::exception& e) {
    result.message = file.string() + ": " + e.what();
  }
  ::close(fd);
  if (!result.ok) {
    log_.Error(result.message);
    return result;
  }
  // Recorded only after a successful load; SaveProject compares it with the target when the load
  // left damage.
  graph_.SetLoadedFrom(file);
  return result;
}

std::string Engine::SaveProjectText() {
  std::string error;
  try {
    blocks::Saving saving;
    Json root = ProjectIO::Save(*this, saving, &error);
    // saving.Text builds the final text from the dump and the blocks it holds.
    if (!root.is_null()) return saving.Text(root.dump(blocks::kIndent) + "\n");
  } catch (const std::exception& e) {
    error = std::string("the project cannot be written: ") + e.what();
  }
  log_.Error(error);
  // An empty text means the save failed, and the failure has been logged.
  return {};
}

ProjectResult Engine::SaveProject(const std::filesystem::path& file, bool force) {
  ProjectResult result;
  auto fail = [&](const std::string& why) {
    result.message = (file.empty() ? std::string("project") : file.string()) + ": " + why;
    log_.Error(result.message);
    return result;
  };
  if (file.empty()) return fail("not saved: no file name");
  files::ReplaceTarget target;
  std::string why;
  if (!files::FindReplaceTarget(file, "project file", &target, &why)) return fail("not saved: " + why);
  // Saving over the loaded file would drop blocks that the load could not read or found damaged;
  // force skips this check, and a different target is not refused by it.
  if (!force && !graph_.LoadDamage().empty() && target.exists && SameFile(target.existing, graph_.LoadedFrom()))
    return fail("not saved over the file the project was loaded from: that load found saved blocks that were "
                "damaged or not read (see the lines above), and saving would lose them; save to another file, "
                "or force the save");
  // The document holds placeholders where the large blocks go; their bytes
  // are encoded straight into the file.
  blocks::Saving saving;
  std::string dumped;
  try {
    std::string error;
    Json root = ProjectIO::Save(*this, saving, &error);
    if (root.is_null()) return fail(error);
    dumped = root.dump(blocks::kIndent) + "\n";
  } catch (const std::exception& e) {
    return fail(std::string("not saved: ") + e.what());
  }
  // The project text and the blocks saving holds are written into the descriptor ReplaceFile
  // supplies.
  const auto write = [&](int fd) { return saving.Write(fd, dumped); };
  if (!files::ReplaceFile(target, write, &why)) return fail(why);
  result.ok = true;
  return result;
}

}  // namespace kestrum
