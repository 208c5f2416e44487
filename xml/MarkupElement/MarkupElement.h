// MarkupElement: the node channel of the XML channels. It holds one parsed
// document of its own and one selected element, which is an element of its
// own document or a child of an element another node lent it. The operator
// channels reach it through this header, never by linking it.
#pragma once

#include "kestrum/channel.h"
#include "kit/CkString.h"
#include "kit/CkXml.h"

constexpr GUID kMarkupElementTypeGuid = kestrum::MakeGuid("E8C888B7-ADDA-4F03-9A72-5570E7C0215A");
constexpr const char* kMarkupElementTypeName = "MarkupElement";

class KESTRUM_PLUGIN_API MarkupElement : public Vyr_Channel {
 public:
  MarkupElement();
  ~MarkupElement() override;
  MarkupElement(const MarkupElement&) = delete;
  MarkupElement& operator=(const MarkupElement&) = delete;

  void CallChannel() override;
  bool SaveChannel(VyrFileSaver& saver) override;
  bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) override;
  void DoDependencyInit(Vyr_List* list) override;

  virtual void pdi(int unused);
  // Loads XML text, or the ".xml" file the text names (UTF-8), and selects
  // the first element with the tag, breadth first from the root element. A
  // text or file that does not load leaves the document as it was.
  virtual void BecomeRoot(char* xml, char* tag);
  // Selects a direct child of parent: the index-th among those with the tag
  // (or among all, for a null tag); a negative index takes the first one.
  // A null parent changes nothing.
  virtual void BecomeChild(CkXml* parent, char* tag, int index);
  // The selected element, or null; lent until the next selection.
  virtual CkXml* GetNode();
  // Direct children of the selection (all of them for a null tag); -1 when
  // nothing is selected.
  virtual float GetChildCount(char* tag);
  // The node's one result string, lent until the next GetAttribute or
  // GetText; null when there is nothing to read.
  virtual CkString* GetAttribute(char* name);
  virtual CkString* GetText();
  // Names the channel name followed by ":MarkupElement".
  virtual void SetVisibleName(char* name);

 private:
  void Select(CkXml* found);

  CkXml document;
  CkXml* selectedElement = nullptr;
  CkString* resultString = nullptr;
};
