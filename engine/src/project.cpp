// Project files: JSON with every channel, its value, links and saved blocks.
// Loading builds the whole graph aside and swaps it in only when every check
// passed; saving writes a temporary file and renames it over the old one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

#include "builtin_types.h"
#include "channel_state.h"
#include "json_util.h"
#include "text/convert.h"
#include "d3d9/back_buffer.h"
#include "kestrum/device_use.h"
#include "kestrum/engine.h"
#include "kestrum/value_channels.h"

namespace kestrum {

namespace {
// Declared ahead so ProjectIO::Save can take it by reference.
struct Blobs;
}

// Load checks a whole project text and builds it aside. Save turns the engine's channels, run
// list, frame size and report into JSON, with large blocks parked in a Blobs.
class ProjectIO {
 public:
  static bool Load(Engine& engine, const std::string& text, const std::string& origin, std::string* error);
  static Json Save(Engine& engine, Blobs& blobs, std::string* error);
};

namespace {

// Keys any channel entry may have; any other key must be listed in its builtin type's valueKeys.
const std::set<std::string> kCommonKeys = {"id", "type", "name", "links", "blocks", "comment"};

// Where(3, "lamp") gives channels[3] (id "lamp"), and an empty id leaves out the bracketed part.
std::string Where(std::size_t k, const std::string& id) {
  return "channels[" + std::to_string(k) + "]" + (id.empty() ? std::string() : " (id \"" + id + "\")");
}

// A channel without an engine record becomes the empty id.
std::function<std::string(Vyr_Channel*)> IdFunction(Engine& engine) {
  return [&engine](Vyr_Channel* c) {
    const ChannelRecord* r = engine.RecordOf(c);
    return r ? r->id : std::string();
  };
}

// Large blocks bypass the JSON library, which would copy and escape them one
// character at a time: on saving the document holds a marker in their place,
// and on loading their base64 text is cut out of the file before parsing.
constexpr std::size_t kBlobMin = 4096;

// Mixes the steady clock with a counter so that two Blobs made in the same tick still differ. The
// trailing '-' separates the marker from the block number appended to it.
std::string BlobMarker() {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return "\x01kestrum-blob-" + std::to_string(now ^ (++counter * 0x9E3779B97F4A7C15ull)) + "-";
}

struct Blobs {
  // One marker per Blobs, shared by every block of one save or load.
  std::string marker = BlobMarker();
  std::vector<std::string> text;        // saving: base64 to splice in
  std::vector<std::string_view> found;  // loading: base64 cut out of the file

  // Saving: the value to put in the document for these bytes.
  Json Hold(const std::vector<std::uint8_t>& bytes) {
    // Blocks under kBlobMin bytes go in as plain base64. A larger block is kept in text, and the
    // document holds the marker plus its number, so the third large block becomes marker + "2".
    if (bytes.size() < kBlobMin) return Base64Encode(bytes);
    text.push_back(Base64Encode(bytes));
    return marker + std::to_string(text.size() - 1);
  }
  // Loading: the bytes a "data" value stands for.
  std::optional<std::vector<std::uint8_t>> Bytes(const std::string& value) const {
    // A marker whose number falls inside found stands for cut-out text. Any other value, including
    // a marker with an out-of-range number, is decoded as base64 itself.
    if (value.compare(0, marker.size(), marker) == 0) {
      const std::size_t i = std::strtoull(value.c_str() + marker.size(), nullptr, 10);
      if (i < found.size()) return Base64Decode(found[i]);
    }
    return Base64Decode(value);
  }
};

// Replaces each marker in the dumped text by its base64.
std::string Splice(const std::string& dumped, const Blobs& blobs) {
  if (blobs.text.empty()) return dumped;
  // The library writes the marker's first character as an escape.
  const std::string escaped = "\\u0001" + blobs.marker.substr(1);
  // Reserves the final length once; it is a slight overestimate because the markers drop out.
  std::size_t total = dumped.size();
  for (const auto& t : blobs.text) total += t.size();
  std::string out;
  out.reserve(total);
  std::size_t at = 0;
  // Each escaped marker and the digits after it are replaced, so ...-blob-77-3 becomes the base64
  // of block 3. A number past the end of the list leaves nothing in its place.
  for (std::size_t pos; (pos = dumped.find(escaped, at)) != std::string::npos;) {
    out.append(dumped, at, pos - at);
    std::size_t end = pos + escaped.size();
    std::size_t i = 0;
    while (end < dumped.size() && dumped[end] >= '0' && dumped[end] <= '9') i = i * 10 + (dumped[end++] - '0');
    if (i < blobs.text.size()) out += blobs.text[i];
    at = end;
  }
  out.append(dumped, at, std::string::npos);
  return out;
}

// Cuts every long "data" string out of a project text, leaving a marker.
std::string CutBlobs(const std::string& text, Blobs& blobs) {
  std::string out;
  std::size_t copied = 0;
  // lastString is the previous string's body and lastEnd the position after its closing quote. A
  // string counts as a "data" value when that body is "data" and only whitespace and one ':' lie
  // between.
  std::string_view lastString;
  std::size_t lastEnd = std::string::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t q = text.find('"', i);
    if (q == std::string::npos) break;
    // Find the closing quote, stepping over escapes.
    std::size_t e = q + 1;
    bool escapes = false;
    for (;;) {
      const std::size_t n = text.find_first_of("\"\\", e);
      // An unterminated string ends the scan, and the rest is copied as it stands.
      if (n == std::string::npos) return copied ? out.append(text, copied, std::string::npos) : text;
      if (text[n] == '\\') {
        escapes = true;
        // Skips the escaped character so that an escaped quote does not end the string.
        e = n + 2;
        continue;
      }
      e = n;
      break;
    }
    const std::string_view body(text.data() + q + 1, e - q - 1);
    bool afterDataKey = lastString == "data" && lastEnd != std::string::npos;
    if (afterDataKey) {
      std::size_t k = lastEnd;
      while (k < q && (text[k] == ' ' || text[k] == '\n' || text[k] == '\r' || text[k] == '\t')) ++k;
      afterDataKey = k < q && text[k] == ':';
      for (++k; afterDataKey && k < q; ++k)
        if (!(text[k] == ' ' || text[k] == '\n' || text[k] == '\r' || text[k] == '\t')) afterDataKey = false;
    }
    // Only long strings without escapes are cut. found holds views into text, so text must outlive
    // blobs.
    if (afterDataKey && !escapes && body.size() >= kBlobMin) {
      if (!copied) out.reserve(text.size() / 8);
      out.append(text, copied, q + 1 - copied);
      // Written escaped, as the library writes it, so that once parsed the value starts with the
      // marker's real first byte and Bytes can find it.
      out += "\\u0001" + blobs.marker.substr(1) + std::to_string(blobs.found.size());
      blobs.found.push_back(body);
      // Copying resumes at the closing quote.
      copied = e;
    }
    lastString = body;
    lastEnd = e + 1;
    i = e + 1;
  }
  // Nothing was cut, so the text is returned as it was.
  if (!copied) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

// The JSON library copies finished values recursively while it parses, so a
// file nested far deeper than any project needs would exhaust the stack.
constexpr int kMaxNesting = 256;

// The line of the first bracket nested deeper than kMaxNesting, or 0.
std::size_t TooDeepAt(const std::string& text) {
  // Counts brackets outside strings, with a backslash skipping the next character. Depth 257 is
  // the first refused, and its line is one more than the number of newlines before it.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + i, '\n'));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return 0;
}

// Index and input channels are read through on every read, so they must not
// lead back to where they started, nor chain deeper than a read can follow.
constexpr std::size_t kMaxValueChain = 1000;

// Retries on EINTR; any other error returns false with errno as write left it.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool ProjectIO::Load(Engine& engine, const std::string& text, const std::string& origin, std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = origin + ": " + what;
    return false;
  };
  Json root;
  Blobs blobs;
  try {
    // Blobs are cut before the depth check and the parse, so neither walks the long base64;
    // blobs.found points into text.
    const std::string cut = CutBlobs(text, blobs);
    if (const std::size_t line = TooDeepAt(cut))
      return fail("nested more than " + std::to_string(kMaxNesting) + " levels deep at line " + std::to_string(line));
    root = Json::parse(cut);
  } catch (const Json::exception& e) {
    return fail(std::string("not valid JSON: ") + e.what());
  }
  if (!root.is_object()) return fail("the project must be a JSON object");
  if (!root.contains("channels") || !root["channels"].is_array()) return fail("\"channels\" must be an array");
  for (auto& [key, value] : root.items()) {
    (void)value;
    // Top-level keys form a closed set, so a misspelt key is reported, not ignored.
    if (key != "channels" && key != "run" && key != "report" && key != "kestrum-project" && key != "comment" &&
        key != "frame")
      return fail("unknown key \"" + key + "\"");
  }
  // The back buffer's size; the default unless the project gives one.
  int frameWidth = kd3d9::BackBuffer::kDefaultWidth, frameHeight = kd3d9::BackBuffer::kDefaultHeight;
  if (root.contains("frame")) {
    const Json& f = root["frame"];
    // Each side is read as long long first, so a value beyond int such as [5000000000, 10] is
    // refused rather than cut; [1920, 0] also fails.
    auto side = [](const Json& v) {
      return v.is_number_integer() && v.get<long long>() >= 1 && v.get<long long>() <= 16384;
    };
    if (!f.is_array() || f.size() != 2 || !side(f[0]) || !side(f[1]))
      return fail("\"frame\" must be [width, height], each 1 to 16384 pixels");
    frameWidth = f[0].get<int>();
    frameHeight = f[1].get<int>();
  }
  const Json& entries = root["channels"];

  // staged owns the new channels, and any return before the end drops them and leaves the engine's
  // project as it was. Later steps read staged[k] as the record of entries[k], so there must be
  // one record per entry.
  std::vector<std::unique_ptr<ChannelRecord>> staged;
  std::unordered_map<std::string, Vyr_Channel*> byId;
  // Finds ids among this file's channels only, not among those of the project now loaded.
  auto resolve = [&](const std::string& id) -> Vyr_Channel* {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  };

  // 1. Channels and their types.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Json& e = entries[k];
    if (!e.is_object()) return fail(Where(k, "") + " must be an object");
    if (!e.contains("id") || !e["id"].is_string() || e["id"].get<std::string>().empty())
      return fail(Where(k, "") + ": \"id\" must be a non-empty text");
    const std::string id = e["id"].get<std::string>();
    if (byId.count(id)) return fail(Where(k, id) + ": the id is used twice");
    if (!e.contains("type") || !e["type"].is_string()) return fail(Where(k, id) + ": \"type\" must be a type name or GUID");
    const std::string typeName = e["type"].get<std::string>();
    // Only types already loaded are found, so a plug-in type needs its plug-in loaded first.
    const TypeInfo* type = engine.FindType(typeName);
    if (!type) return fail(Where(k, id) + ": unknown channel type \"" + typeName + "\" (is its plug-in loaded?)");
    const BuiltinType* builtin = type->builtin ? FindBuiltin(type->type.typeGuid) : nullptr;
    for (auto& [key, value] : e.items()) {
      (void)value;
      // Value keys are allowed only for builtin types that list them.
      const bool known = kCommonKeys.count(key) ||
                         (builtin && std::find(builtin->valueKeys.begin(), builtin->valueKeys.end(), key) !=
                                         builtin->valueKeys.end());
      if (!known) return fail(Where(k, id) + ": unknown key \"" + key + "\" for a \"" + typeName + "\" channel");
    }
    Vyr_Channel* c = engine.Instantiate(*type, id, staged);
    if (!c) return fail(Where(k, id) + ": the channel could not be created (see the log)");
    byId[id] = c;
    if (e.contains("name")) {
      if (!e["name"].is_string()) return fail(Where(k, id) + ": \"name\" must be a text");
      c->SetChannelName(e["name"].get<std::string>().c_str());
    }
  }

  // 2. Values.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // Values load after every channel exists, so a value may name a channel that appears later in
    // the file.
    const Json& e = entries[k];
    ChannelRecord& rec = *staged[k];
    if (!rec.type->builtin) continue;
    const BuiltinType* builtin = FindBuiltin(rec.type->type.typeGuid);
    if (!builtin || !builtin->loadValue) continue;
    std::string why;
    if (!builtin->loadValue(*rec.channel, e, resolve, &why)) return fail(Where(k, rec.id) + ": " + why);
  }

  // Where index and input channels lead: nowhere back, and not too far.
  {
    std::unordered_map<const Vyr_Channel*, std::size_t> at;
    for (std::size_t k = 0; k < staged.size(); ++k) at[staged[k]->channel.get()] = k;
    enum : std::uint8_t { kNew, kOnPath, kDone };
    // kNew means not reached yet, kOnPath means on the walk under way, and kDone means its depth
    // is known.
    std::vector<std::uint8_t> state(staged.size(), kNew);
    // depth[j] counts the source links followed from j within the file. If a reads b, b reads c
    // and c reads none, the depths are 2, 1 and 0.
    std::vector<std::size_t> depth(staged.size(), 0);
    std::vector<std::size_t> path;
    for (std::size_t k = 0; k < staged.size(); ++k) {
      path.clear();
      std::size_t below = 0;  // the chain length past the end of the path
      // Follows ValueSourceOf from k until the walk leaves the file's channels, meets a measured
      // channel, or meets one already on this walk, which is a cycle. Each channel is walked at
      // most once overall.
      for (std::size_t j = k;;) {
        if (state[j] == kDone) {
          below = depth[j] + 1;
          break;
        }
        if (state[j] == kOnPath)
          return fail(Where(j, staged[j]->id) + ": its \"index\" or \"input\" channels lead back to it");
        state[j] = kOnPath;
        path.push_back(j);
        const auto next = at.find(ValueSourceOf(staged[j]->channel.get()));
        if (next == at.end()) break;
        j = next->second;
      }
      // Unwinding from the end gives each channel on the path its depth. The first channel found
      // with more than kMaxValueChain links after it is the one named in the error.
      for (auto p = path.rbegin(); p != path.rend(); ++p, ++below) {
        if (below > kMaxValueChain)
          return fail(Where(*p, staged[*p]->id) + ": its \"index\" or \"input\" channels chain more than " +
                      std::to_string(kMaxValueChain) + " deep");
        depth[*p] = below;
        state[*p] = kDone;
      }
    }
  }

  // 3. Links.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Json& e = entries[k];
    if (!e.contains("links")) continue;
    ChannelRecord& rec = *staged[k];
    Vyr_Channel* parent = rec.channel.get();
    const auto& decls = Engine::DeclaredLinks(parent);
    std::vector<std::pair<std::size_t, const Json*>> wanted;
    const Json& links = e["links"];
    if (links.is_array()) {
      // In the array form, element i sets declared link i. Fewer elements leave the later links
      // alone, and more elements are an error.
      if (links.size() > decls.size())
        return fail(Where(k, rec.id) + ": " + std::to_string(links.size()) + " links given, the channel has " +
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
        // A key that is not a display name and has up to five digits is taken as the link number,
        // short enough for stoul, so {"1": "x"} sets link 1.
        if (at == decls.size() && !key.empty() && key.find_first_not_of("0123456789") == std::string::npos &&
            key.size() < 6)
          at = std::stoul(key);
        if (at >= decls.size()) return fail(Where(k, rec.id) + ": no link \"" + key + "\"");
        wanted.emplace_back(at, &value);
      }
    } else {
      return fail(Where(k, rec.id) + ": \"links\" must be an array or an object");
    }
    ChannelState& st = ChannelState::Of(*parent);
    for (auto& [at, value] : wanted) {
      const ChildCreation& decl = decls[at];
      const std::string label = "link " + std::to_string(at) + " \"" + decl.displayName + "\"";
      std::vector<std::string> ids;
      // null leaves the slot as it is.
      if (value->is_null()) continue;
      if (value->is_string()) {
        ids.push_back(value->get<std::string>());
      } else if (value->is_array() && decl.linkIndex == -1) {
        for (const Json& v : *value) {
          if (!v.is_string()) return fail(Where(k, rec.id) + ": " + label + ": list entries must be channel ids");
          ids.push_back(v.get<std::string>());
        }
      } else {
        return fail(Where(k, rec.id) + ": " + label + " takes " +
                    (decl.linkIndex == -1 ? "a channel id or a list of ids" : "one channel id"));
      }
      auto& slot = st.children[at];
      // The file's ids replace any children already in the slot.
      slot.clear();
      for (const std::string& cid : ids) {
        Vyr_Channel* child = resolve(cid);
        if (!child) return fail(Where(k, rec.id) + ": " + label + ": no channel \"" + cid + "\"");
        const ChannelType* ct = Engine::TypeOf(child);
        if (!Engine::Accepts(decl, *child))
          return fail(Where(k, rec.id) + ": " + label + " accepts \"" + decl.acceptedType.typeName + "\", but \"" +
                      cid + "\" is \"" + ct->typeName + "\"");
        slot.push_back(child);
      }
    }
  }

  // 4. Saved blocks, through each channel's own LoadChannel.
  Vyr_ChannelGroup group(&engine);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Json& e = entries[k];
    if (!e.contains("blocks")) continue;
    ChannelRecord& rec = *staged[k];
    const Json& blocks = e["blocks"];
    if (!blocks.is_array()) return fail(Where(k, rec.id) + ": \"blocks\" must be an array");
    std::vector<VyrFileSaver::Block> list;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const Json& bj = blocks[b];
      const std::string at = Where(k, rec.id) + ": blocks[" + std::to_string(b) + "]";
      if (!bj.is_object() || !bj.contains("tag") || !bj["tag"].is_string() || !bj.contains("data") ||
          !bj["data"].is_string())
        return fail(at + " must be {\"tag\": text, \"data\": base64}");
      const std::string tag = bj["tag"].get<std::string>();
      if (tag.empty() || tag.size() > 4) return fail(at + ": the tag must be 1 to 4 characters");
      // Bytes maps a cut-out marker back to its base64; any other value is decoded as it is.
      auto data = blobs.Bytes(bj["data"].get_ref<const std::string&>());
      if (!data) return fail(at + ": \"data\" is not valid base64");
      list.push_back(VyrFileSaver::Block{tag, std::move(*data)});
    }
    VyrFileLoader loader(std::move(list));
    bool ok = false;
    {
      try {
        // Every channel loads through the one group, and any exception counts as a failed load.
        ok = rec.channel->LoadChannel(loader, &group);
      } catch (...) {
        ok = false;
      }
    }
    if (!ok) return fail(Where(k, rec.id) + ": the channel could not load its saved blocks");
  }

  // 5. The run list.
  std::vector<Vyr_Channel*> run;
  // Kept in file order, and an id may appear more than once.
  if (root.contains("run")) {
    if (!root["run"].is_array()) return fail("\"run\" must be an array of channel ids");
    for (std::size_t i = 0; i < root["run"].size(); ++i) {
      const Json& r = root["run"][i];
      if (!r.is_string()) return fail("run[" + std::to_string(i) + "] must be a channel id");
      Vyr_Channel* c = resolve(r.get<std::string>());
      if (!c) return fail("run[" + std::to_string(i) + "]: no channel \"" + r.get<std::string>() + "\"");
      run.push_back(c);
    }
  }

  // 6. The report.
  std::vector<Engine::ReportLine> report;
  if (root.contains("report")) {
    if (!root["report"].is_array()) return fail("\"report\" must be an array");
    for (std::size_t i = 0; i < root["report"].size(); ++i) {
      const Json& r = root["report"][i];
      const std::string at = "report[" + std::to_string(i) + "]";
      if (!r.is_object() || !r.contains("label") || !r["label"].is_string() || !r.contains("channel") ||
          !r["channel"].is_string() || (r.contains("count") && !r["count"].is_boolean()))
        return fail(at + " must be {\"label\": text, \"channel\": id, \"count\": true or false}");
      Vyr_Channel* c = resolve(r["channel"].get<std::string>());
      if (!c) return fail(at + ": no channel \"" + r["channel"].get<std::string>() + "\"");
      // count is false when the key is absent.
      const bool count = r.contains("count") && r["count"].get<bool>();
      report.push_back(Engine::ReportLine{r["label"].get<std::string>(), c, count});
    }
  }

  // This last step that can fail comes before Clear, so a refused size leaves the old project in
  // place. Without a render device the size is checked but not applied.
  if (IDirect3DDevice9* device = FindDevice(engine)) {
    kd3d9::BackBuffer& frame = device->Text().backBuffer;
    if ((frame.Width() != frameWidth || frame.Height() != frameHeight) && !frame.Resize(frameWidth, frameHeight))
      return fail("no memory for a frame of " + std::to_string(frameWidth) + " x " + std::to_string(frameHeight));
  }
  // Only here does the engine change: the old project is cleared, and the staged channels, run
  // list and report are moved in.
  engine.Clear();
  engine.channels_ = std::move(staged);
  engine.runList_ = std::move(run);
  engine.report_ = std::move(report);
  return true;
}

Json ProjectIO::Save(Engine& engine, Blobs& blobs, std::string* error) {
  const auto idOf = IdFunction(engine);
  Json channels = Json::array();
  for (const auto& rec : engine.channels_) {
    Vyr_Channel* c = rec->channel.get();
    const ChannelType* type = Engine::TypeOf(c);
    Json e = Json::object();
    e["id"] = rec->id;
    e["type"] = type->typeName;
    // A name equal to the type name is left out.
    if (std::strcmp(c->GetChannelName(), type->typeName) != 0) e["name"] = c->GetChannelName();
    const BuiltinType* builtin = (rec->type && rec->type->builtin) ? FindBuiltin(type->typeGuid) : nullptr;
    if (builtin && builtin->saveValue) builtin->saveValue(*c, e, idOf);
    const auto& decls = Engine::DeclaredLinks(c);
    if (!decls.empty()) {
      Json links = Json::array();
      for (std::size_t i = 0; i < decls.size(); ++i) {
        // Links are written by position, with null for an empty one and trailing nulls dropped,
        // and Load's array form reads them back. A channel with no links set gets no "links" key.
        const auto kids = Engine::LinkedChildren(c, static_cast<int>(i));
        if (decls[i].linkIndex == -1) {
          Json list = Json::array();
          for (Vyr_Channel* kid : kids) list.push_back(idOf(kid));
          links.push_back(kids.empty() ? Json(nullptr) : list);
        } else {
          links.push_back(kids.empty() ? Json(nullptr) : Json(idOf(kids.front())));
        }
      }
      while (!links.empty() && links.back().is_null()) links.erase(links.size() - 1);
      if (!links.empty()) e["links"] = std::move(links);
    }
    VyrFileSaver saver;
    bool ok = false;
    try {
      ok = c->SaveChannel(saver);
    } catch (...) {
      ok = false;
    }
    // A saver error fails the save even if SaveChannel returned true, and the null result tells
    // the callers.
    if (!ok || !saver.Error().empty()) {
      *error = "channel \"" + rec->id + "\" could not save its data" + (saver.Error().empty() ? "" : ": " + saver.Error());
      return nullptr;
    }
    // Plug-in channels always get "blocks", whether empty or not; builtin ones get it only when
    // they saved some.
    if (!builtin || !saver.Blocks().empty()) {
      Json blocks = Json::array();
      for (const auto& b : saver.Blocks()) blocks.push_back(Json{{"tag", b.tag}, {"data", blobs.Hold(b.data)}});
      e["blocks"] = std::move(blocks);
    }
    channels.push_back(std::move(e));
  }
  Json run = Json::array();
  for (Vyr_Channel* c : engine.runList_) run.push_back(idOf(c));
  Json root = Json::object();
  root["kestrum-project"] = 1;
  root["channels"] = std::move(channels);
  root["run"] = std::move(run);
  if (IDirect3DDevice9* device = FindDevice(engine)) {
    const kd3d9::BackBuffer& frame = device->Text().backBuffer;
    // The frame size is saved only when it differs from the default.
    if (frame.Width() != kd3d9::BackBuffer::kDefaultWidth || frame.Height() != kd3d9::BackBuffer::kDefaultHeight)
      root["frame"] = Json::array({frame.Width(), frame.Height()});
  }
  if (!engine.report_.empty()) {
    Json report = Json::array();
    for (const auto& r : engine.report_) {
      Json line = {{"label", r.label}, {"channel", idOf(r.channel)}};
      if (r.count) line["count"] = true;
      report.push_back(std::move(line));
    }
    root["report"] = std::move(report);
  }
  return root;
}

// ---------------------------------------------------------------- Engine entry points

bool Engine::LoadProjectText(const std::string& text, std::string* error, const std::string& origin) {
  std::string local;
  // error may be null, in which case the message goes only to the log.
  std::string* err = error ? error : &local;
  try {
    // An exception from Load, such as from a JSON accessor, is reported in the same way as a
    // failed check.
    if (ProjectIO::Load(*this, text, origin, err)) return true;
  } catch (const std::exception& e) {
    *err = origin + ": " + e.what();
  }
  log_.Error(*err);
  return false;
}

bool Engine::LoadProject(const std::filesystem::path& file, std::string* error) {
  auto fail = [&](const std::string& why) {
    const std::string text = file.string() + ": " + why;
    if (error) *error = text;
    log_.Error(text);
    return false;
  };
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return fail("is a folder, not a project file");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::string("cannot be opened: ") + std::strerror(errno));
  // Read what the reported size promises in one go, then on to the end: a
  // pipe has no size, and a file may have grown.
  std::string text;
  try {
    // A file from 1 byte to under 1 TiB is read in one call at its reported size, and gcount trims
    // the text if the file shrank.
    const std::uintmax_t size = std::filesystem::is_regular_file(file, ec) ? std::filesystem::file_size(file, ec) : 0;
    if (!ec && size > 0 && size < (std::uintmax_t{1} << 40)) {
      text.resize(static_cast<std::size_t>(size));
      in.read(text.data(), static_cast<std::streamsize>(size));
      text.resize(static_cast<std::size_t>(in.gcount()));
    }
    char chunk[1 << 16];
    // Reading then goes on in 64 KiB pieces up to end of file, which catches growth and sources
    // with no size; a last short read still keeps its bytes.
    while (in && (in.read(chunk, sizeof chunk) || in.gcount() > 0))
      text.append(chunk, static_cast<std::size_t>(in.gcount()));
  } catch (const std::exception&) {
    // Any exception while reading, such as a failed allocation, is reported as too large.
    return fail("too large to load");
  }
  // bad() marks a real read error, since the end of file sets only eof and fail.
  if (in.bad()) return fail("cannot be read");
  return LoadProjectText(text, error, file.string());
}

// Returns the project as JSON indented by two, ending in a newline and with blocks spliced in, or
// the empty string after logging any failure.
std::string Engine::SaveProjectText() {
  std::string error;
  try {
    Blobs blobs;
    Json root = ProjectIO::Save(*this, blobs, &error);
    if (!root.is_null()) return Splice(root.dump(2) + "\n", blobs);
  } catch (const std::exception& e) {
    error = std::string("the project cannot be written: ") + e.what();
  }
  log_.Error(error);
  return {};
}

bool Engine::SaveProject(const std::filesystem::path& file, std::string* error) {
  std::string local;
  std::string* err = error ? error : &local;
  auto fail = [&](const std::string& why) {
    *err = file.string() + ": " + why;
    log_.Error(*err);
    return false;
  };
  std::string text;
  try {
    Blobs blobs;
    Json root = ProjectIO::Save(*this, blobs, err);
    if (root.is_null()) return fail(*err);
    text = Splice(root.dump(2) + "\n", blobs);
  } catch (const std::exception& e) {
    return fail(std::string("not saved: ") + e.what());
  }
  // The temporary file sits beside the target so the rename stays within one file system.
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // mkstemp turns the six X into a unique suffix and creates the file exclusively, giving a hidden
  // .<name>.XXXXXX file.
  std::string tmpl = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return fail(std::string("cannot create a temporary file: ") + std::strerror(errno));
  // mkstemp makes the file private; a project is an ordinary document.
  const bool written = ::fchmod(fd, 0644) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  // errno is kept before close can change it.
  const int savedErrno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(name.data());
    return fail(std::string("write failed: ") + std::strerror(savedErrno));
  }
  // rename replaces the old file in one step. On failure the temporary file is removed and the old
  // project stays as it was.
  if (::rename(name.data(), file.c_str()) != 0) {
    const int e = errno;
    ::unlink(name.data());
    return fail(std::string("cannot replace the file: ") + std::strerror(e));
  }
  return true;
}

}  // namespace kestrum
