// File operations the driver needs beyond the standard library.
#ifndef KESTRUNE_APP_FILES_H
#define KESTRUNE_APP_FILES_H

#include <cstdio>

enum class RenameResult { Renamed, TargetExists, Failed };

// Renames from to to, but never replaces a file: when to exists, nothing happens and
// TargetExists is returned.
RenameResult RenameNoReplace(const char* from, const char* to);

// Deletes the companion after a conversion. On a case-sensitive file system the toolbox also
// takes a companion spelled in another case (CLIP.QTR beside CLIP.MOV, where the name formed is
// CLIP.qtr); that one goes too. 0 when a file was deleted, -1 when none was.
int RemoveCompanion(const char* companion);

// Whether something (a file, a folder) exists at the name.
bool FileExists(const char* name);

// Whether the stream is a terminal (a console on Windows).
bool IsTerminal(FILE* stream);

#endif
