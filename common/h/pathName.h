// Path names: finding a program's executable, tilde expansion, joining and splitting path
// texts, and canonical absolute paths of user-supplied names.
//
// Free functions without state. None of them throws or prints: a missing file gives false or
// an empty text, and an unknown user or an unset HOME leaves a path as it was.
#ifndef COMMON_PATHNAME_H
#define COMMON_PATHNAME_H

#include <string>

/** True when `stat` of @p path succeeds (symbolic links followed) and the file is not a
 *  directory. Permissions are not examined. */
bool exists_executable(const std::string &path);

/** The file-name element of @p path: "b" for "/a/b", "." for "/a/b/", "/" for "/". */
std::string extract_pathname_tail(const std::string &path);

/** Takes the next element of a colon-separated search list at @p cursor into @p element,
 *  skipping white space before it and moving the cursor past the element and its ":". False
 *  (cursor left at the end) when nothing is left, and for a null cursor. */
bool extractNextPathElem(const char *&cursor, std::string &element);

/** @p first and @p second joined with one "/" between them (none added when @p second starts
 *  with "/" or @p first ends with one); an empty side gives the other. */
std::string concat_pathname_components(const std::string &first, const std::string &second);

/** @p path with a leading "~" or "~user" replaced by the home directory ("HOME" for "~", the
 *  password database for "~user"); unchanged when neither is known. */
std::string expand_tilde_pathname(const std::string &path);

/** Finds the executable that @p argv0 names: an absolute name as it stands, a bare name through
 *  @p searchList, and finally any name below @p cwd. @p result is set only on success. */
bool executableFromArgv0AndPathAndCwd(std::string &result, const std::string &argv0,
                                      const std::string &searchList, const std::string &cwd);

/** The canonical absolute path of an existing file named by @p path (white space trimmed,
 *  doubled slashes and a leading tilde expanded), or "" when there is no such file. */
std::string resolve_file_path(std::string path);
std::string resolve_file_path(const char *path);

#endif
