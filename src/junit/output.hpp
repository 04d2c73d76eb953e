#pragma once
// Case and suite output on its way out of a report: kept in memory, written straight into its
// attachment file as it is read (so an output of any size costs a buffer), or dropped.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "junit/junit.hpp"

namespace vantle::junit {

// A random (version 4) UUID in its text form: the names of records and attachments.
std::string NewUuid();

// A name-based (version 3) UUID: the MD5 of the parts, each ended by a NUL so that no two lists
// of parts run together into the same text. The same parts always give the same UUID.
std::string StableUuid(std::initializer_list<std::string_view> parts);

// Writes a new file with one open, write and close.
Status WriteFile(const std::filesystem::path& path, std::string_view content);

enum class KeepOutput { Nothing, InMemory, InFiles };

// The text of one owner's <system-out> (or <system-err>) elements, joined with line feeds. In
// files, the text goes out through a buffer as it comes; the file is open only while an element
// is being read (deep reports hold many owners at once), and a text that turns out blank leaves
// no file. The "[[ATTACHMENT|…]]" and "[[PROPERTY|…]]" lines are picked up on the way.
class OutputCollector {
 public:
  // `memory` is where InMemory keeps the text; `dir` where InFiles writes it.
  OutputCollector(KeepOutput keep, const std::filesystem::path* dir, std::string* memory)
      : keep_(keep), dir_(dir), memory_(memory) {}
  OutputCollector(OutputCollector&&) = default;
  OutputCollector& operator=(OutputCollector&&) = default;
  ~OutputCollector();

  void BeginElement();
  Status Append(std::string_view text);
  Status EndElement();
  // The file the text went to (nothing for blank text, or unless InFiles), its markers added to
  // `markers`.
  Result<std::optional<OutputFile>> Finish(std::string_view name, OutputMarkers& markers);
  // Removes what was written (the owner is left out).
  void Discard();

 private:
  Status Flush();
  void ScanLines(std::string_view text);

  KeepOutput keep_;
  const std::filesystem::path* dir_;
  std::string* memory_;
  bool any_text_ = false;      // a separator is due before the next element's text
  bool any_nonblank_ = false;  // else the output is blank and leaves no file
  std::string buffer_;         // not yet written
  std::string source_;         // the file's name once created
  int fd_ = -1;
  std::string line_;  // the line being read, for the markers
  bool line_too_long_ = false;
  OutputMarkers markers_;
};

}  // namespace vantle::junit
