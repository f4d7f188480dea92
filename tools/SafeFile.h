// Files the probe writes into places the user names (preview pictures, the
// HTML page, a remux's Matroska file), and the rules they follow.
//
// A name there may already be a symbolic link, put there by anyone who can
// write to the directory: writing through it would overwrite whatever it
// points at. So the bytes go to a new temporary file in the same directory,
// created with O_CREAT | O_EXCL | O_NOFOLLOW and synced to the disk, which is
// then renamed over the name: the link itself is replaced, never followed,
// and the name never stands for half a file. The temporary name is listed for
// removal at a signal (TempCleanup.h) while it exists.
//
// What the user named as an input is never an output: a page or a remux
// written over its own input would destroy the data it describes, so that is
// refused even where replacing an existing file was asked for.
#pragma once

#include <string>
#include <vector>

namespace VazezavProbe {

// What becomes of a file already at the name written to.
enum class Existing { kReplace, kKeep };

// Writes `bytes` to `path`. With kKeep a file at `path`, also one that appears
// while writing, is kept and the write fails. Empty on success, else what
// went wrong ("cannot write PATH: REASON", "PATH exists; ..."); no temporary
// file is left behind either way.
std::string PutFile(const std::string& path, const std::string& bytes, Existing existing);
inline std::string ReplaceFile(const std::string& path, const std::string& bytes) {
  return PutFile(path, bytes, Existing::kReplace);
}

// A hidden name beside `target` for a file on its way there:
// "FOLDER/.NAME.TAG.SUFFIX", NAME cut (at a character) so that the whole stays
// within the folder's longest name, and a final name near that limit still
// gets a temporary one.
std::string TemporaryNameBeside(const std::string& target, const std::string& tag, const std::string& suffix);

// Renames `from` to `to` in one step; with kKeep it fails with EEXIST when
// something is at `to`. 0 on success, else the errno.
int RenameInto(const std::string& from, const std::string& to, Existing existing);

// Empty when `output` is not a file one of `inputs` (as given on the command
// line) reads, else why it is refused. An input is the file it names, the
// file before a "|params:" piece, standard input for "-" (the file behind it
// when redirected from one), or for a DVD title path the disc with its files.
// The same file is the same device and inode, or the same path once resolved
// (for an output that does not exist yet).
std::string OutputIsAnInput(const std::string& output, const std::vector<std::string>& inputs);

// The same for a --dvd disc: its image, or the files of its VIDEO_TS folder.
std::string OutputIsInTheDisc(const std::string& output, const std::string& disc);

}  // namespace VazezavProbe
