#pragma once

#include <filesystem>
#include <string>

// What the operating system says about the user running the program, and the few
// changes the desktop makes to its own process: one place to port.
namespace platform {

// The effective user id (0 on systems without one).
long long currentUserId();

// A folder owned by this user that nobody else can read, write or enter (not a link).
bool isPrivateFolder(const std::filesystem::path& folder);

// Creates `folder` for this user only, unless something of that name exists; true when
// the folder is then private (made now or before).
bool makePrivateFolder(const std::filesystem::path& folder);

// The user id of the process at the other end of a connected local socket, or -1.
long long peerUserId(long long descriptor);

// Makes `file` executable by everybody when it is a regular file of this user: another
// user's file, a link and a folder keep their modes. Errors are ignored.
void makeOwnFileExecutable(const std::filesystem::path& file);

// Sets an environment variable of this process (replacing its value).
void setEnvironment(const std::string& name, const std::string& value);

}  // namespace platform
