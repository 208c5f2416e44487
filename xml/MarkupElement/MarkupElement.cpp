/*
 * Implements the node channel: it parses XML into its own document, keeps one selected element,
 * and answers reads on that selection. BecomeRoot and BecomeChild both end in Select, which
 * replaces and deletes the old selection and renames the channel after the new element's tag.
 * GetAttribute and GetText fill the node's single result string and lend it, so each read
 * overwrites what the previous read returned.
 */
#include "MarkupElement.h"

#include <cstring>
#include <string>

#include "kestrum/plugin.h"

namespace {

constexpr kestrum::PluginIdentity kIdentity{kMarkupElementTypeName, kMarkupElementTypeGuid, kMarkupElementTypeGuid,
                                            kestrum::TypeFill::Bounded};
// Added after the element's tag to form the channel name, for example "song:MarkupElement".
constexpr char kNameSuffix[] = ":MarkupElement";

}  // namespace

KESTRUM_PLUGIN_WITHOUT_LINKS(MarkupElement, kIdentity)

MarkupElement::MarkupElement() {
  kestrum::DeclareChannel(*this, kIdentity);
  // The node owns the selection and the result string, and deletes both when it is destroyed.
  selectedElement = nullptr;
  resultString = new CkString;
}

MarkupElement::~MarkupElement() {
  delete resultString;
  delete selectedElement;
}

void MarkupElement::CallChannel() {}

bool MarkupElement::SaveChannel(VyrFileSaver& saver) { return Vyr_Channel::SaveChannel(saver); }

bool MarkupElement::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  return Vyr_Channel::LoadChannel(loader, group);
}

void MarkupElement::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void MarkupElement::pdi(int) {}

void MarkupElement::BecomeRoot(char* xml, char* tag) {
  // UTF-8 mode makes the text passed in, and the strings read back, UTF-8.
  document.put_Utf8(true);
  document.LoadXml(xml, true);
  // On a miss SearchForTag yields null, so a failed search drops the selection but leaves the
  // channel name unchanged.
  Select(document.SearchForTag(tag));
}

void MarkupElement::BecomeChild(CkXml* parent, char* tag, int index) {
  if (parent == nullptr) return;
  CkXml* found;
  // Any negative index takes the first match; a non-negative one picks that position among the
  // matches, or among all children for a null tag.
  if (index >= 0) {
    found = tag != nullptr ? parent->GetNthChildWithTag(tag, index) : parent->GetChild(index);
  } else {
    found = tag != nullptr ? parent->FirstChildWithTag(tag) : parent->GetChild(0);
  }
  Select(found);
}

// The parent of a lookup may be the selection itself: the old one goes only
// once the new one is found.
void MarkupElement::Select(CkXml* found) {
  // The old selection is deleted only after the new one has been found, because the lookup may
  // have started from the old selection.
  CkXml* old = selectedElement;
  selectedElement = found;
  delete old;
  if (found == nullptr) return;
  // Set on each new selection so that its text and attributes come back as UTF-8.
  found->put_Utf8(true);
  try {
    CkString tag;
    found->get_Tag(tag);
    // The channel name takes the tag's ANSI form, not its UTF-8 bytes.
    std::string name = tag.getAnsi();
    SetVisibleName(name.data());
  } catch (...) {
    // No memory for the name: the selection stands, the name stays.
  }
}

CkXml* MarkupElement::GetNode() { return selectedElement; }

float MarkupElement::GetChildCount(char* tag) {
  // -1 keeps "nothing selected" apart from a selection with no children, which gives 0.
  if (selectedElement == nullptr) return -1.0f;
  int count = tag == nullptr ? selectedElement->get_NumChildren() : selectedElement->NumChildrenHavingTag(tag);
  return static_cast<float>(count);
}

CkString* MarkupElement::GetAttribute(char* name) {
  // An element with no attributes returns null before the result string is touched, so a string
  // lent earlier keeps its contents.
  if (selectedElement == nullptr || name == nullptr || selectedElement->get_NumAttributes() < 1) return nullptr;
  return selectedElement->GetAttrValue(name, *resultString) ? resultString : nullptr;
}

CkString* MarkupElement::GetText() {
  if (selectedElement == nullptr) return nullptr;
  selectedElement->get_Content(*resultString);
  return resultString;
}

void MarkupElement::SetVisibleName(char* name) {
  try {
    // A null name leaves only the suffix.
    std::string full = name != nullptr ? name : "";
    full += kNameSuffix;
    SetChannelName(full.c_str());
  } catch (...) {
  }
}
