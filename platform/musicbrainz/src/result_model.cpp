/*
 * Builds and reads the answer graph. SetText, SetResource and Append each write one property and
 * replace what it held. Walk follows a space-separated selector from a resource through
 * properties, list items and counts. Cursor keeps a stack of resources: Select pushes onto it and
 * Back pops.
 */
#include "result_model.h"

#include <climits>
#include <utility>

namespace musicbrainz {

void Resource::SetText(const std::string& property, std::string text) {
  // Assigning a fresh Value clears any resource or list the property held before.
  Value& v = properties[property];
  v = Value{};
  v.text = std::move(text);
}

void Resource::SetResource(const std::string& property, std::shared_ptr<Resource> r) {
  Value& v = properties[property];
  v = Value{};
  v.kind = Value::Kind::kResource;
  v.resource = std::move(r);
}

void Resource::Append(const std::string& property, std::shared_ptr<Resource> r) {
  Value& v = properties[property];
  // A property that held a text or a resource becomes an empty list first, so its old value is
  // lost. An existing list is kept and grows.
  if (v.kind != Value::Kind::kList) {
    v = Value{};
    v.kind = Value::Kind::kList;
  }
  v.list.push_back(std::move(r));
}

Selected Walk(const std::shared_ptr<Resource>& from, std::string_view selector, int ordinal) {
  Selected none;
  if (!from) return none;
  // Where the walk stands: exactly one of a resource, a text or a list.
  std::shared_ptr<Resource> resource = from;
  const std::string* text = nullptr;
  const std::vector<std::shared_ptr<Resource>>* list = nullptr;

  std::size_t pos = 0;
  while (!selector.empty()) {
    std::size_t end = selector.find(' ', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = selector.size();
    // Example with ordinal 2 and the track-artist selector: trackList gives a list, "[]" gives its
    // second resource, creator gives that track's artist, and title gives its text.
    const std::string_view part = selector.substr(pos, end - pos);
    if (part.empty()) return none;  // two spaces, or a leading or trailing one

    if (part == "[]") {
      if (!list || ordinal < 1 || static_cast<std::size_t>(ordinal) > list->size()) return none;
      resource = (*list)[static_cast<std::size_t>(ordinal) - 1];
      list = nullptr;
    } else if (part == "[COUNT]") {
      // A count must end the selector, so "trackList [COUNT] x" names nothing.
      if (!list || !last) return none;
      Selected s;
      s.count = list->size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(list->size());
      return s;
    } else {
      if (!resource) return none;
      auto it = resource->properties.find(part);
      if (it == resource->properties.end()) return none;
      const Value& v = it->second;
      resource = nullptr;
      switch (v.kind) {
        case Value::Kind::kText: text = &v.text; break;
        case Value::Kind::kResource: resource = v.resource; break;
        case Value::Kind::kList: list = &v.list; break;
      }
      if (!resource && !text && !list) return none;
    }
    if (last) break;
    pos = end + 1;
  }

  // An empty selector never enters the loop and leaves the start resource, so MB_SELECT_RESOURCE
  // yields its URI. A walk that ends on a list yields nothing.
  Selected s;
  if (text) {
    s.text = *text;
  } else if (resource) {
    s.resource = resource;
    if (!resource->uri.empty()) s.text = resource->uri;
  }
  return s;
}

void Cursor::Reset(std::shared_ptr<Resource> root) {
  stack_.clear();
  if (root) stack_.push_back(std::move(root));
}

bool Cursor::Select(std::string_view selector, int ordinal) {
  if (stack_.empty()) return false;
  Selected s = Walk(stack_.back(), selector, ordinal);
  // Only a selector ending on a resource moves the cursor; a text or a count leaves it where it
  // is.
  if (!s.resource) return false;
  stack_.push_back(std::move(s.resource));
  return true;
}

bool Cursor::Back() {
  if (stack_.size() <= 1) return false;
  stack_.pop_back();
  return true;
}

}  // namespace musicbrainz
