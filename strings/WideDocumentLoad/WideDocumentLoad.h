// WideDocumentLoad: each run reads a whole text file (UTF-8) into a string
// channel's wide text, or writes a string channel's text into a file in the
// ANSI code page (Windows-1252).
#pragma once

#include "kestrum/channel.h"

// Links:
//   0 "file path"          required; its wide text names the file
//   1 "OUT: file text"     required; receives the text read, or gives the text to write
//   2 "Write? (optional)"  above 0: write; else read
// A file is read up to its first zero byte; a UTF-8 byte-order mark is
// dropped and each ill-formed sequence gives U+FFFD. Written characters that
// Windows-1252 lacks become '?', so a text written and read back can differ.
// Files of 1 GiB or more are not read.
class KESTRUM_PLUGIN_API WideDocumentLoad : public Vyr_Channel {
 public:
  WideDocumentLoad();
  WideDocumentLoad(const WideDocumentLoad& other);
  WideDocumentLoad& operator=(const WideDocumentLoad& other);
  ~WideDocumentLoad() override;

  void CallChannel() override;
  void DoDependencyInit(Vyr_List* list) override;
};
