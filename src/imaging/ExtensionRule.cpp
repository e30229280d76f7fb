/*
 * Picks the file format from the name's text alone, without touching the file.
 */
#include "imaging/ExtensionRule.h"

namespace tallyspot {

std::string ExtensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  // In "pics.old/scan" the last dot gives ".old/scan", a folder's dot, so the result is empty.
  if (ext.find_first_of("/\\:") != std::string::npos) return {};
  for (char& c : ext) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return ext;
}

bool IsBmpName(std::string_view name) { return ExtensionOf(name) == ".BMP"; }

}  // namespace tallyspot
