// The kit's XML class: one object stands for a document's root element or
// for an element found in a document. An element object holds a counted
// reference to its tree, so it stays valid when the object that loaded the
// tree loads another one or is destroyed.
#pragma once

#include "kit/CkString.h"

#ifndef KIT_API
#define KIT_API __attribute__((visibility("default")))
#endif

class KIT_API CkXml {
 public:
  // A new, empty document: no tag, no children, no content.
  CkXml();
  ~CkXml();
  CkXml(const CkXml&) = delete;
  CkXml& operator=(const CkXml&) = delete;

  // In UTF-8 mode, tags, names and texts handed in are UTF-8; otherwise they
  // are in the ANSI code page. Texts handed out always go into a CkString,
  // which keeps them as characters.
  void put_Utf8(bool on);
  bool get_Utf8() const;

  // Loads XML text, or the file it names: a text without '<' that, cut of
  // blanks, tabs, CR and LF at both ends, is shorter than 100 bytes and ends
  // in ".xml" (any case) is a path. With trim on, white space at the ends of
  // an element's content is dropped. On failure the object keeps what it
  // held and false is returned.
  bool LoadXml(const char* xmlOrPath, bool trim);

  // Lookups. Tags and names are cut of blanks, tabs, CR and LF at both ends
  // and then compared byte for byte; a null tag matches nothing. Each found
  // element is a new object the caller deletes; null when none matches.

  // Breadth first from this element: itself, its children in document
  // order, then their children, level by level.
  CkXml* SearchForTag(const char* tag) const;
  // The n-th direct child with the tag, counting from 0.
  CkXml* GetNthChildWithTag(const char* tag, int n) const;
  CkXml* FirstChildWithTag(const char* tag) const;
  // The direct child at the index, counting from 0.
  CkXml* GetChild(int index) const;

  int NumChildrenHavingTag(const char* tag) const;
  int get_NumChildren() const;
  int get_NumAttributes() const;

  // The value of the first attribute of that name into `value`; false, and
  // `value` untouched, when there is none.
  bool GetAttrValue(const char* name, CkString& value) const;
  // The element's own text and CDATA, joined in order; empty when it has none.
  void get_Content(CkString& content) const;
  void get_Tag(CkString& tag) const;

 private:
  struct Impl;
  explicit CkXml(Impl* impl);

  Impl* impl_;
};
