#pragma once
// Folders, files and the descriptors under the C streams, where the Windows
// layer has no call of the same shape. Nothing here logs.

#include <cstdio>
#include <string>
#include <vector>

// A folder only this user can enter (owned by the user, no rights for others,
// not a symbolic link).
bool IsPrivateFolder(const char* path);
// The user's runtime folder when it is private, else "zarvo-<uid>" inside
// tempFolder (created with rights for the user alone). False when neither
// gives a private folder.
bool GetPrivateRuntimeFolder(const char* tempFolder, std::string& folder);

// The names in a folder, without "." and "..". False when it cannot be read.
bool ListFolder(const char* path, std::vector<std::string>& names);
// Removes a file; false when it did not exist or could not be removed.
bool RemoveFile(const char* path);
// Whether the path names something that exists and is not a folder.
bool IsExistingFile(const char* path);

// A regular file's whole contents, mapped read-only with every page taken in
// by one call (cheaper than faulting them in one by one or reading into fresh
// memory). Null for a file that cannot be opened or mapped, or is empty.
// Released with UnmapFile; what is read must be copied if it is kept, since a
// writer of the file may change the mapped pages.
const void* MapFileForReading(const char* path, size_t& size);
void UnmapFile(const void* data, size_t size);

// The process's working folder; false when it cannot be named.
bool GetWorkingFolder(std::string& folder);

// Whether the two descriptors lead to the same file.
bool DescriptorsShareFile(int first, int second);
// Writes all of text to the descriptor; false when it could not.
bool WriteToDescriptor(int descriptor, const char* text, size_t length);
// A second descriptor of the stream's file (-1 on failure), kept while the
// stream is pointed elsewhere and put back with RestoreStream, which closes it.
int SaveStream(std::FILE* stream);
void RestoreStream(int saved, std::FILE* stream);
// Makes target write wherever source writes.
bool ShareStream(std::FILE* source, std::FILE* target);
