// The names the driver and the rebuild form beside the input.
#ifndef KESTRUNE_APP_FILE_NAMES_H
#define KESTRUNE_APP_FILE_NAMES_H

// ChangeExtension on the file name alone: a '.' in a folder name ("old.d/a") starts no
// extension, so the new name stays in the input's folder. The buffer must have room for four
// more characters. Returns path.
char* ChangeFileExtension(char* path, const char* ext);

#endif
