// The XML node's loads, searches and counts, each against the work of the
// underlying parser on its own, measured in the same run: pugixml's parse
// of the same text, and a bare walk over the same children.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "MarkupElement.h"
#include "kestrum/engine.h"

using namespace kestrum;

namespace {

// About 2 MB: sections of entries, each entry three levels deep; one element
// tagged "target" at depth 5 under the very last entry, so that a breadth-
// first search walks every shallower level before it.
std::string BigDocument() {
  std::string s = "<library>";
  const int sections = 230;
  const int entries = 60;
  for (int i = 0; i < sections; ++i) {
    s += "<section n=\"" + std::to_string(i) + "\">";
    for (int j = 0; j < entries; ++j) {
      s += "<entry id=\"" + std::to_string(j) + "\" kind=\"song\"><meta><field name=\"title\"><value>Song ";
      s += std::to_string(i * entries + j);
      s += "</value></field><field name=\"len\"><value>";
      s += std::to_string(100 + j);
      s += "</value></field>";
      if (i == sections - 1 && j == entries - 1) s += "<field><target>found</target></field>";
      s += "</meta></entry>\n";
    }
    s += "</section>\n";
  }
  s += "</library>";
  return s;
}

// One element with 50,000 children, every other one tagged "b".
std::string WideDocument() {
  std::string s = "<list>";
  for (int i = 0; i < 50000; ++i) s += (i % 2) ? "<b/>" : "<a/>";
  s += "</list>";
  return s;
}

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One engine for the whole run, with a fresh node for each benchmark.
MarkupElement* NewNode() {
  static Engine* engine = [] {
    auto* e = new Engine;
    e->LoadPlugins(KESTRUM_PLUGIN_DIR);
    return e;
  }();
  return static_cast<MarkupElement*>(engine->Create("MarkupElement"));
}

// Each iteration times the node's work, then (outside the benchmark's own
// timer) the baseline on the same input, so that both see the same load.
void BecomeRoot(benchmark::State& state, const char* tag, bool expectFound) {
  static const std::string text = BigDocument();
  MarkupElement* node = NewNode();
  if (!node) {
    state.SkipWithError("MarkupElement did not load");
    return;
  }
  double ours = 0, parse = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    node->BecomeRoot(const_cast<char*>(text.c_str()), const_cast<char*>(tag));
    ours += Since(t0);

    state.PauseTiming();
    t0 = std::chrono::steady_clock::now();
    {
      pugi::xml_document doc;
      doc.load_buffer(text.data(), text.size());
      benchmark::DoNotOptimize(doc.document_element());
    }
    parse += Since(t0);
    state.ResumeTiming();
  }
  if ((node->GetNode() != nullptr) != expectFound) state.SkipWithError("unexpected selection");
  const double n = static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["parse_ms"] = parse / n * 1e3;
  state.counters["x_parse"] = ours / parse;
}

void BM_BecomeRoot_Depth5(benchmark::State& state) { BecomeRoot(state, "target", true); }
void BM_BecomeRoot_Absent(benchmark::State& state) { BecomeRoot(state, "absent", false); }

void BM_GetChildCount_Tag(benchmark::State& state) {
  static const std::string text = WideDocument();
  MarkupElement* node = NewNode();
  if (!node) {
    state.SkipWithError("MarkupElement did not load");
    return;
  }
  node->BecomeRoot(const_cast<char*>(text.c_str()), const_cast<char*>("list"));
  // The same children walked bare: every element child's tag compared.
  pugi::xml_document doc;
  doc.load_buffer(text.data(), text.size());
  const pugi::xml_node list = doc.document_element();

  float count = 0;
  double ours = 0, walk = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    count = node->GetChildCount(const_cast<char*>("b"));
    benchmark::DoNotOptimize(count);
    ours += Since(t0);

    state.PauseTiming();
    t0 = std::chrono::steady_clock::now();
    int bare = 0;
    for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling())
      bare += c.type() == pugi::node_element && std::strcmp(c.name(), "b") == 0;
    benchmark::DoNotOptimize(bare);
    walk += Since(t0);
    state.ResumeTiming();
  }
  if (count != 25000.0f) state.SkipWithError("wrong count");
  state.counters["walk_us"] = walk / static_cast<double>(state.iterations()) * 1e6;
  state.counters["x_walk"] = ours / walk;
}

}  // namespace

BENCHMARK(BM_BecomeRoot_Depth5)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_BecomeRoot_Absent)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_GetChildCount_Tag)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK_MAIN();
