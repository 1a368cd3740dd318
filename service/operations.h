// The operation adapters: each checks its argument string with its
// syntax's parser, resolves pathname operands against the client cwd,
// calls its operations API function with the helper handle and reduces the
// outcome to 0 (done) or 1 (failed). Safe from any number of workers at
// once: nothing here changes the process's current directory.
#pragma once

#include <string>

#include "gemxapis.h"

int deliver(gemx_api_handle_t handle, std::string args, std::string cwd);
int find_merge(gemx_api_handle_t handle);
int history(gemx_api_handle_t handle, std::string args, std::string cwd);
int rebase(gemx_api_handle_t handle, std::string args, std::string cwd);
int update(gemx_api_handle_t handle, std::string args, std::string cwd);
int vtree(gemx_api_handle_t handle, std::string args, std::string cwd);

// Writes the absolute form of pathname, taken relative to where the client
// cwd really lies (symbolic links resolved), into path (1024 bytes). False,
// after a trace line, when the cwd is empty or not an accessible directory,
// the pathname is null or empty, or the result does not fit.
bool make_abs_pn(std::string cwd, const char *pathname, char *path);
