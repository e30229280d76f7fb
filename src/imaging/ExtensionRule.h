// Which file format a name asks for.
#pragma once

#include <string>
#include <string_view>

namespace tallyspot {

// The name's extension: the text from its last "." on, upper-cased (a to z only), or "" when
// a folder separator ("/", and also "\" or ":" as in names typed the Windows way) follows that
// ".", or there is no ".".
std::string ExtensionOf(std::string_view name);

// True when the extension is ".BMP": the name asks for a BMP file; anything else means JPEG.
bool IsBmpName(std::string_view name);

}  // namespace tallyspot
