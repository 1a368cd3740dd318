// What the Windows file code shares between its files: the kind of a file
// from its attributes, and the two looks that every open of an untrusted
// path ends with.
#pragma once

#include <windows.h>

#include <string>

#include "files.h"

namespace platform {

// A reparse point is a link, whatever else it is.
FileKind kind_of(DWORD attributes);

// The failure of an open of path that failed with error. A directory
// refuses the opens used here as access denied: then, and for any other
// kind that is no regular file, the status says what lies there.
Status refused_open(const std::string &path, DWORD error);

// ok when the open file is a regular file; not_regular naming what it is
// otherwise.
Status check_regular(HANDLE file, const std::string &path);

}  // namespace platform
