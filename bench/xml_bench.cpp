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
  const int sections = 200;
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

// The mean time of one round, as the benchmarks' own figures are.
template <class F>
double MeanSeconds(int rounds, F&& work) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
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

double PugixmlParseSeconds(const std::string& text) {
  return MeanSeconds(10, [&] {
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    benchmark::DoNotOptimize(doc.document_element());
  });
}

void BecomeRoot(benchmark::State& state, const char* tag, bool expectFound) {
  static const std::string text = BigDocument();
  MarkupElement* node = NewNode();
  if (!node) {
    state.SkipWithError("MarkupElement did not load");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    node->BecomeRoot(const_cast<char*>(text.c_str()), const_cast<char*>(tag));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if ((node->GetNode() != nullptr) != expectFound) state.SkipWithError("unexpected selection");
  const double parse = PugixmlParseSeconds(text);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["parse_ms"] = parse * 1e3;
  state.counters["x_parse"] = total / static_cast<double>(state.iterations()) / parse;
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
  float count = 0;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    count = node->GetChildCount(const_cast<char*>("b"));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(count);
  }
  if (count != 25000.0f) state.SkipWithError("wrong count");

  // The same children walked bare: every element child's tag compared.
  pugi::xml_document doc;
  doc.load_buffer(text.data(), text.size());
  const pugi::xml_node list = doc.document_element();
  const double walk = MeanSeconds(200, [&] {
    int n = 0;
    for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling())
      n += c.type() == pugi::node_element && std::strcmp(c.name(), "b") == 0;
    benchmark::DoNotOptimize(n);
  });
  state.counters["walk_us"] = walk * 1e6;
  state.counters["x_walk"] = total / static_cast<double>(state.iterations()) / walk;
}

}  // namespace

BENCHMARK(BM_BecomeRoot_Depth5)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_BecomeRoot_Absent)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_GetChildCount_Tag)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK_MAIN();
