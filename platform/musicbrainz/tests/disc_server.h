// A loopback web service for disc lookups: answers /ws/2/discid/<id> with the
// releases a test gives it, and a table-of-contents file that stands for a disc.
#pragma once

#include <httplib.h>
#include <discid/discid.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace disc_test {

// One track of a release: an empty title leaves out both title elements, and an empty artistId
// leaves out the whole artist credit, so artistName is written only alongside an artistId.
struct Track {
  std::string title;
  std::string artistId;
  std::string artistName;
};

// A release as DiscXml writes it: id names the release and, with a track's position, each
// recording; an empty title, date, country or asin leaves that element out.
struct Release {
  std::string id;
  std::string title;
  std::vector<Track> tracks;
  std::string asin;
  std::string date;
  std::string country;
};

// Replaces the four characters that would end XML text or a double-quoted attribute with entity
// references; apostrophes pass through, which is enough because every attribute DiscXml writes is
// in double quotes. Example: a&"b becomes a&amp;&quot;b.
inline std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The web service's answer for a disc held by `releases`.
inline std::string DiscXml(const std::string& discId, const std::vector<Release>& releases) {
  // The sector count is fixed at 95000, the lead-out of the default Toc, and every release gets
  // one medium at position 1 listing this one disc.
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<metadata xmlns=\"http://musicbrainz.org/ns/mmd-2.0#\"><disc id=\"" + Escape(discId) +
                  "\"><sectors>95000</sectors><release-list count=\"" + std::to_string(releases.size()) + "\">";
  for (const Release& r : releases) {
    x += "<release id=\"" + Escape(r.id) + "\">";
    if (!r.title.empty()) x += "<title>" + Escape(r.title) + "</title>";
    if (!r.date.empty()) x += "<date>" + Escape(r.date) + "</date>";
    if (!r.country.empty()) x += "<country>" + Escape(r.country) + "</country>";
    if (!r.asin.empty()) x += "<asin>" + Escape(r.asin) + "</asin>";
    x += "<medium-list count=\"1\"><medium><position>1</position><disc-list count=\"1\"><disc id=\"" +
         Escape(discId) + "\"/></disc-list><track-list count=\"" + std::to_string(r.tracks.size()) + "\">";
    // Positions and ids count from 1 in the order given: the second track of release rel-1 gets id
    // t2, position 2 and recording rec-rel-1-2.
    int n = 0;
    for (const Track& t : r.tracks) {
      ++n;
      x += "<track id=\"t" + std::to_string(n) + "\"><position>" + std::to_string(n) + "</position>";
      if (!t.title.empty()) x += "<title>" + Escape(t.title) + "</title>";
      x += "<recording id=\"rec-" + Escape(r.id) + "-" + std::to_string(n) + "\">";
      if (!t.title.empty()) x += "<title>" + Escape(t.title) + "</title>";
      if (!t.artistId.empty()) {
        x += "<artist-credit><name-credit><artist id=\"" + Escape(t.artistId) + "\"><name>" +
             Escape(t.artistName) + "</name></artist></name-credit></artist-credit>";
      }
      x += "</recording></track>";
    }
    x += "</track-list></medium></medium-list></release>";
  }
  x += "</release-list></disc></metadata>\n";
  return x;
}

// A web service on 127.0.0.1 at a free port. Unknown discs get 404.
class Server {
 public:
  // Registers the handler, binds a free loopback port and serves on a thread of its own; the wait
  // at the end means a lookup made right after construction finds the server running.
  Server() {
    // Every path asked for is recorded, known or not, under the same mutex as the answers, so the
    // test thread may call Raw and Paths while requests are served.
    server_.Get(R"(/ws/2/discid/([^/?]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(req.path);
      // matches[1] is the id captured by the pattern: everything after discid/ up to a slash or a
      // query.
      auto it = answers_.find(req.matches[1]);
      if (it == answers_.end()) {
        res.status = 404;
        res.set_content("<?xml version=\"1.0\"?><error><text>Not Found</text></error>", "application/xml");
        return;
      }
      res.status = it->second.status;
      if (!it->second.chunked) {
        res.set_content(*it->second.body, "application/xml");
        return;
      }
      // No stated length: the body in chunks of 64 KiB.
      auto body = it->second.body;
      // Called with the count already sent: a 150000-byte body goes out as 65536, 65536 and 18928
      // bytes, and the fourth call, with nothing left, ends the stream.
      res.set_chunked_content_provider("application/xml", [body](std::size_t sent, httplib::DataSink& sink) {
        const std::size_t piece = std::min<std::size_t>(body->size() - sent, 65536);
        if (piece > 0) return sink.write(body->data() + sent, piece);
        sink.done();
        return true;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // Stops the server before joining, since listen_after_bind returns only once it is stopped.
  ~Server() {
    server_.stop();
    thread_.join();
  }

  void Answer(const std::string& discId, const std::vector<Release>& releases) {
    Raw(discId, 200, DiscXml(discId, releases));
  }
  // `chunked`: sent in chunks without a Content-Length.
  void Raw(const std::string& discId, int status, const std::string& body, bool chunked = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A later call for the same disc replaces its earlier answer.
    answers_[discId] = {status, std::make_shared<const std::string>(body), chunked};
  }
  // A copy, in request order, of every path asked for since construction.
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  int Port() const { return port_; }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // Points the lookup of this process at the server.
  void Use() const { ::setenv("KESTRUM_MUSICBRAINZ_SERVER", Endpoint().c_str(), 1); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  struct Reply {
    int status = 200;
    std::shared_ptr<const std::string> body;
    bool chunked = false;
  };
  std::map<std::string, Reply> answers_;
  std::vector<std::string> paths_;
};

// A three-track disc: first track, last track, lead-out, offsets.
struct Toc {
  int first = 1;
  int last = 3;
  // Index 0 is the lead-out, then one start per track from first to last, so the size must be last
  // - first + 2.
  std::vector<int> offsets{95000, 150, 25000, 60000};  // lead-out first

  // One line: first, last, then the offsets in order, here "1 3 95000 150 25000 60000".
  std::string Text() const {
    std::string s = std::to_string(first) + " " + std::to_string(last);
    for (int o : offsets) s += " " + std::to_string(o);
    return s + "\n";
  }
  std::string DiscId() const {
    ::DiscId* d = discid_new();
    int all[100] = {};
    // libdiscid takes the lead-out at index 0 and track n at index n; offsets[i] for i of 1 or
    // more is track first + i - 1, so with first 1 the tracks land at indices 1, 2 and 3.
    for (std::size_t i = 0; i < offsets.size() && i < 100; ++i) all[i == 0 ? 0 : first + i - 1] = offsets[i];
    std::string id;
    // An empty id comes back when libdiscid refuses the table.
    if (discid_put(d, first, last, all)) id = discid_get_id(d);
    discid_free(d);
    return id;
  }
  void Write(const std::string& path) const {
    std::ofstream(path) << Text();
  }
};

}  // namespace disc_test
