/*
 * Holds the text rule for paths named by a server, together with the wording of each fault and two
 * helpers that compare names and components. It works on the text alone and does not touch the
 * disk, so links are left to the code that joins the path to a folder.
 */
#include "workspace/server_path.h"

#include <algorithm>

namespace quarvane::workspace {

// The first fault found is the one reported, so the order of the checks decides the message:
// ".Quarvane\x" is a backslash fault, not a metadata one.
ServerPathFault server_path_fault(std::string_view text) {
  if (text.empty())
    return ServerPathFault::kEmpty;
  // Ahead of the control-character check, which would otherwise claim the NUL byte.
  if (text.find('\0') != std::string_view::npos)
    return ServerPathFault::kNullByte;
  if (text.size() > kMaxServerPathBytes)
    return ServerPathFault::kTooLong;
  // No name on the system the workspace format comes from holds a control
  // character, and one here would carry a line break or a terminal escape
  // sequence into every later listing.
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would pass for control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
  if (control)
    return ServerPathFault::kControlCharacter;
  if (text.find('\\') != std::string_view::npos)
    return ServerPathFault::kBackslash;
  const auto first = static_cast<unsigned char>(text[0]);
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  // "C:x" and "c:" count as absolute, while "1:x" does not start with a letter and passes.
  if (text.front() == '/' || (letter && text.size() >= 2 && text[1] == ':'))
    return ServerPathFault::kAbsolute;
  std::size_t begin = 0;
  // A trailing slash leaves one last empty piece: for "a/" the second round begins at 2, the end
  // of the text, and finds it.
  for (;;) {
    const std::size_t end = text.find('/', begin);
    const std::string_view piece =
        text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (piece.empty() || piece == ".")
      return ServerPathFault::kEmptyOrDotPiece;
    if (piece == "..")
      return ServerPathFault::kTraversal;
    // Applies to the first piece alone, so "Content/.quarvane/x" is accepted.
    if (begin == 0 && is_metadata_folder_name(piece))
      return ServerPathFault::kMetadataFolder;
    if (end == std::string_view::npos)
      return ServerPathFault::kNone;
    begin = end + 1;
  }
}

std::string_view server_path_fault_reason(ServerPathFault fault) {
  switch (fault) {
    case ServerPathFault::kNone:
      return {};
    case ServerPathFault::kEmpty:
      return "it is empty";
    case ServerPathFault::kNullByte:
      return "it holds a NUL byte";
    // Repeats the value of kMaxServerPathBytes in words; the two must change together.
    case ServerPathFault::kTooLong:
      return "it is longer than 4096 bytes";
    case ServerPathFault::kControlCharacter:
      return "it holds a control character (such as a line feed or a tab)";
    case ServerPathFault::kBackslash:
      return "it holds a backslash, which Windows reads as a folder separator";
    case ServerPathFault::kAbsolute:
      return "it is an absolute path";
    case ServerPathFault::kEmptyOrDotPiece:
      return "it has an empty or '.' component";
    case ServerPathFault::kTraversal:
      return "it has a '..' component";
    case ServerPathFault::kMetadataFolder:
      return "it lies in the workspace's own .quarvane folder";
  }
  return {};
}

// Windows ignores trailing dots and spaces and letter case in names, so ".QuarVane" and
// ".quarvane. " both match.
bool is_metadata_folder_name(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' '))
    name.remove_suffix(1);
  constexpr std::string_view kFolder = ".quarvane";
  if (name.size() != kFolder.size())
    return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != kFolder[i])
      return false;
  }
  return true;
}

// Compares components as written, without resolving links or "..". A folder lies within itself.
bool is_within_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty())
      continue;  // a trailing separator
    if (p == path.end() || *p != *f)
      return false;
  }
  return true;
}

}  // namespace quarvane::workspace
