// The answer of a lookup as a small resource graph: each resource has a URI
// and properties named by vocabulary URI; a property holds a text, another
// resource or a list of resources. Selectors walk it from the selection.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace musicbrainz {

struct Resource;

struct Value {
  enum class Kind { kText, kResource, kList };
  Kind kind = Kind::kText;
  std::string text;
  std::shared_ptr<Resource> resource;
  std::vector<std::shared_ptr<Resource>> list;
};

struct Resource {
  std::string uri;
  std::map<std::string, Value, std::less<>> properties;

  void SetText(const std::string& property, std::string text);
  void SetResource(const std::string& property, std::shared_ptr<Resource> r);
  void Append(const std::string& property, std::shared_ptr<Resource> r);
};

// What a selector names: a text, a resource or a count.
struct Selected {
  std::optional<std::string> text;
  std::shared_ptr<Resource> resource;
  std::optional<int> count;
};

// Walks `selector` from `from`; "[]" takes item `ordinal` (from 1).
// Nothing is set when the selector names nothing.
Selected Walk(const std::shared_ptr<Resource>& from, std::string_view selector, int ordinal);

// The selection: a stack of resources with the query's root at the bottom.
class Cursor {
 public:
  void Reset(std::shared_ptr<Resource> root);
  bool Select(std::string_view selector, int ordinal);
  bool Back();
  const std::shared_ptr<Resource>& Current() const { return stack_.back(); }
  bool Empty() const { return stack_.empty(); }

 private:
  std::vector<std::shared_ptr<Resource>> stack_;
};

}  // namespace musicbrainz
